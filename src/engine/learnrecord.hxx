#ifndef VESKO_LEARNRECORD_HXX
#define VESKO_LEARNRECORD_HXX

// What the last engine-bound record addressed while binding learning is on: the action,
// and the track, scene, send and switch it named. The next MIDI message a controller gets
// becomes a binding for that target. Filled and read on the JACK thread only.
class LearnRecord
{
public:
  // What one engine-bound record or binding addressed; a field left unset keeps what the
  // record holds.
  struct Note {
    static const int UNSET = -1000;
    int type = UNSET, track = UNSET, scene = UNSET, send = UNSET, active = UNSET;
    Note& withType(int t) { type = t; return *this; }
    Note& withTrack(int t) { track = t; return *this; }
    Note& withScene(int s) { scene = s; return *this; }
    Note& withSend(int s) { send = s; return *this; }
    Note& withActive(int a) { active = a; return *this; }
  };

  bool enabled() const { return learnEnable; }
  int type() const { return learnType; }
  int track() const { return learnTrack; }
  int scene() const { return learnScene; }
  int send() const { return learnSend; }
  int active() const { return learnActive; }

  // Off, and every field back to what no record has named yet.
  void reset();
  // The one way the record is filled.
  void note(const Note& note);
  // Learning on or off; it starts clean.
  void enable(bool on);

private:
  bool learnEnable = false;
  int learnType = 0;
  int learnTrack = -2;
  int learnScene = -1;
  int learnSend = -1;
  int learnActive = 1;
};

#endif
