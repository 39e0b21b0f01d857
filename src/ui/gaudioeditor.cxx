/*
 * Builds and runs the modal beats dialog: the constructor lays out a hidden window, show loads a
 * buffer's left channel into the waveform and colours the seven beat buttons from suggest, and the
 * three callbacks write the answer into that same buffer and hide the window. The buffer pointer
 * set by show is the only state the callbacks share; a press before any show finds it null and
 * only hides.
 */
#include "gaudioeditor.hxx"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include "audiobuffer.hxx"
#include "logger.hxx"
#include "button.hxx"
#include "palette.hxx"
#include "waveform.hxx"

namespace
{
const Tovk::Colour GREY{0.4f, 0.4f, 0.4f};
const Tovk::Colour GREEN{0.0f, 1.0f, 0.0f};
const Tovk::Colour RED{1.0f, 0.0f, 0.0f};
} // namespace

AudioEditor::AudioEditor()
{
  // Detaches from any group still open, so the new window is top-level and not a child of whatever
  // was being built.
  Fl_Group::current(nullptr);
  window = new Fl_Double_Window(460, 250, "Beats of the loaded sample");
  window->color(fl_rgb_color(28, 28, 28));
  window->xclass("vesko");
  window->callback(closeCb, this);
  const Fl_Color text = fl_rgb_color(220, 220, 220);
  question = new Fl_Box(5, 2, 450, 26, "How many beats long is this sample?");
  question->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
  question->labelcolor(text);
  question->labelsize(14);
  waveform = new Tovk::Waveform(5, 30, 450, 130, "Waveform");
  legend = new Fl_Box(5, 164, 450, 40,
                      "Green: the likeliest count at the current tempo; red: also possible.\n"
                      "Grey: a tempo under 60 or from 240 BPM. Cancel: the clip stays as it was.");
  legend->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
  legend->labelcolor(text);
  legend->labelsize(11);
  cancelButton = new Tovk::Button(360, 210, 80, 30, "Cancel");
  cancelButton->callback(cancelCb, this);
  for (int i = 0; i < BUTTONS; i++) {
    // Labels read 1, 2, 4 up to 64; at 50 pixels apart the seventh ends at x 345, left of Cancel
    // at 360.
    beatButtons[i] = new Tovk::Button(5 + 50 * i, 210, 40, 30, std::to_string(1 << i).c_str());
    beatButtons[i]->callback(beatCb, this);
  }
  window->end();
  Fl_Group::current(nullptr);
}

AudioEditor::~AudioEditor() { delete window; }

bool AudioEditor::shown() const { return window->shown() != 0; }
void AudioEditor::hide() { window->hide(); }

AudioEditor::Suggestion AudioEditor::suggest(size_t frames, long samplerate, long bpm)
{
  Suggestion s;
  int first = -1, second = -1;
  for (int i = 0; i < BUTTONS; i++) {
    s.mark[i] = Mark::Plain;
    const long long perBeat = (long long)(frames >> i);
    s.grey[i] = true;
    if (samplerate <= 0 || perBeat <= 0)
      continue;
    // Whole beats per second if the sample is 2^i beats: 1 to 3 means 60 to 239 BPM. The ratio at
    // least doubles per button, so at most two qualify. Example: 88200 frames at 44100 Hz give q
    // 0, 1, 2, 4 for i 0 to 3, so buttons 1 and 2 (2 and 4 beats) are the candidates.
    const long long q = samplerate / perBeat;
    if (q >= 1 && q <= 3) {
      s.grey[i] = false;
      if (first < 0)
        first = i;
      else
        second = i;
    }
  }
  if (first >= 0 && second < 0) {
    s.mark[first] = Mark::Green;
  } else if (second >= 0 && bpm > 0) {
    // Frames per beat at the current tempo: in the example at 120 BPM, now is 22050, d1 22050 and
    // d2 0, so 4 beats is green and 2 beats red.
    const long long now = (long long)samplerate * 60 / bpm;
    const long long d1 = llabs((long long)(frames >> first) - now);
    const long long d2 = llabs((long long)(frames >> second) - now);
    s.mark[first] = d1 <= d2 ? Mark::Green : Mark::Red;
    s.mark[second] = d2 <= d1 ? Mark::Green : Mark::Red;
  }
  return s;
}

void AudioEditor::show(AudioBuffer* ab, int samplerate, int bpm)
{
  // Stored before the null check, so a null ab also leaves the callbacks no buffer to answer to.
  audioBuffer = ab;
  if (!ab) {
    VESKO_ERROR("called with ab == 0");
    return;
  }
  waveform->data = ab->getLeft();
  waveform->newWaveform = true;
  waveform->damage(FL_DAMAGE_ALL);
  waveform->redraw();

  const Suggestion s = suggest(ab->getLeft().size(), samplerate, bpm);
  for (int i = 0; i < BUTTONS; i++) {
    Tovk::Button* b = beatButtons[i];
    b->greyOut = s.grey[i];
    // A mark of an earlier sample must not suggest anything for this one.
    if (s.grey[i])
      b->colour = GREY;
    else if (s.mark[i] == Mark::Green)
      b->colour = GREEN;
    else if (s.mark[i] == Mark::Red)
      b->colour = RED;
    else
      b->colour = Tovk::Palette::accent;
    b->redraw();
  }
  window->set_modal();
  window->show();
}

void AudioEditor::beatCb(Fl_Widget* w, void* data)
{
  AudioEditor* self = static_cast<AudioEditor*>(data);
  for (int i = 0; i < BUTTONS; i++)
    if (w == self->beatButtons[i] && self->audioBuffer)
      self->audioBuffer->setBeats(1 << i);
  self->hide();
}

void AudioEditor::cancelCb(Fl_Widget*, void* data)
{
  AudioEditor* self = static_cast<AudioEditor*>(data);
  if (self->audioBuffer)
    self->audioBuffer->setBeats(-1);
  self->hide();
}

void AudioEditor::closeCb(Fl_Widget*, void* data)
{
  // Closed without an answer: the beat count stays 0 and the loader asks again.
  static_cast<AudioEditor*>(data)->hide();
}
