#include "learnrecord.hxx"

void LearnRecord::reset()
{
  learnEnable = false;
  learnType = 0;
  learnTrack = -2;
  learnScene = -1;
  learnSend = -1;
  learnActive = 1;
}

void LearnRecord::note(const Note& n)
{
  if (n.type != Note::UNSET)
    learnType = n.type;
  if (n.track != Note::UNSET)
    learnTrack = n.track;
  if (n.scene != Note::UNSET)
    learnScene = n.scene;
  if (n.send != Note::UNSET)
    learnSend = n.send;
  if (n.active != Note::UNSET)
    learnActive = n.active;
}

void LearnRecord::enable(bool on)
{
  // Learning starts clean: what earlier gestures left in the record (a switch turned off,
  // say) must not shape the next binding.
  if (on && !learnEnable)
    reset();
  learnEnable = on;
}
