#ifndef VESKO_TIMEMANAGER_HXX
#define VESKO_TIMEMANAGER_HXX

#include <cstdint>

#include <jack/transport.h>

class Buffers;
class ClockIn;
class ControllerUpdater;
class LinkSync;
class TimeObserver;

// What the time manager drives, once per period on the JACK thread: the engine's audio work
// and the JACK transport.
class PeriodEngine
{
public:
  // Processes the next n frames of the current period.
  virtual void processFrames(int n) = 0;
  // Between the two pieces of a period split at a beat: zeroes n samples of every scratch bus.
  virtual void clearScratch(int n) = 0;
  // Starts or stops the JACK transport.
  virtual void transportRolling(bool rolling) = 0;

protected:
  ~PeriodEngine() = default;
};

// Musical time for the whole engine: the tempo (as frames per beat), the beat and bar
// counts, the transport state and tap tempo. Once per period it cuts the period at the
// beat that falls inside it and tells the observers of the beat (and, every fourth beat,
// of the bar) between the two pieces. Tempo requests wait for the next bar line. Four
// beats to the bar, always; 60 to 220 BPM.
//
// Everything runs on the JACK process thread, apart from the constructor and
// registerObserver, which run on the interface thread while the engine is being built.
class TimeManager
{
public:
  // Fixed room, so that the list never allocates: the metronome, the grid logic and each
  // track's looper twice fit with room to spare.
  static const int MAX_OBSERVERS = 32;

  // engine: whose frames each piece of a period processes, and whose transport follows;
  // controllers: told of every transport start and stop.
  TimeManager(int samplerate, PeriodEngine& engine, ControllerUpdater& controllers);

  // Tempo requests, applied at the next bar line if they lie within 60 to 220 BPM (at once
  // while the transport is stopped); a later request before the bar line replaces an
  // earlier one.
  void setBpm(float bpm);
  // 0 asks for 60 BPM, 1 for 220 (controller faders).
  void setBpmZeroOne(float zeroOne);
  void queueFpb(double fpb);

  // Where the tempo comes from (a ClockSource). While an outside clock leads (the MIDI
  // clock), every tempo request above and tap() is refused with a word to the performer,
  // and only followFpb() sets the tempo; Link's tempo is shared, so nothing is refused
  // for it here.
  void setTempoSource(int source);
  int getTempoSource() const { return tempoSource; }
  // The leading clock's tempo, queued as queueFpb() would.
  void followFpb(double fpb);

  // Applies a tempo now and restarts the bar and beat counts.
  void setFpb(double fpb);
  double getFpb() const { return fpb; }
  // The tempo as the interface is told it.
  int getWholeBpm() const { return wholeBpm(samplerate * 60.0 / fpb); }

  // One tap-tempo press: the fourth tap within five seconds sets the beat length to a
  // third of the span from the first tap.
  void tap();
  // At the top of every period, rolling or stopped: the clock the taps are timed by.
  void periodStarts(int nframes);

  // Non-zero starts the JACK transport and restarts the beat grid at the next period;
  // zero stops the transport, tells the observers and freezes everything. fromServer: the
  // JACK transport already did so (another client moved it); only Vesko follows. Every
  // controller is told either way, so the Stop/Play button and its lamps always show the state.
  void setTransportState(int state, bool fromServer = false);
  // The transport was relocated by another client while rolling: the grid starts again
  // there, with bar 1 at the located frame and the clips from their starts.
  void relocated();
  bool rolling() const { return rollingState != 0; }

  // Built with the engine: the Link session's part, told of every tempo Vesko applies and
  // asked at each bar line how long the next bar should be.
  void useLink(LinkSync* l) { link = l; }
  // Built with the engine: the MIDI clock's part, asked instead at each bar line while the
  // MIDI clock leads.
  void useClockIn(ClockIn* c) { clockIn = c; }
  // The beat length of the bar under way: the tempo's, or the one the leading clock (a
  // Link session, the MIDI clock) gave this bar to line its end up with the clock's bar.
  double getBarFpb() const { return gridFpb; }
  // Beats since the transport last started, across tempo changes (as published): at a
  // bar line, that bar line's beat.
  int beatsSinceStart() const { return publishedBeatBase + beatCounter; }

  // Appends the observer and hands it the current tempo.
  void registerObserver(TimeObserver* observer);

  // Once per period, from the engine's process callback: runs the engine's processFrames
  // once, or twice around the beat callbacks when a beat falls inside the period.
  void process(Buffers* buffers);

  // From the timebase callback: publishes bar, beat, tick and tempo for the start of the
  // next period as timebase master.
  void writePosition(jack_position_t* pos) const;

  // Between periods, when the server's sample rate changes: the tempo stays, so a beat
  // takes rate-scaled frames from here on, and the place within the beat is kept.
  void setSampleRate(int samplerate);
  int getSampleRate() const { return samplerate; }

  int64_t getTotalFrames() const { return totalFrames; }
  // The frame the beat grid is laid from: the b-th beat after it lies at
  // gridStart() + floor(b * getBarFpb()).
  int64_t gridStart() const { return gridOrigin; }
  // The musical frame: the first frame of the piece of the period being processed (and
  // of the beat and bar callbacks between the pieces). It moves only while the transport
  // rolls and never goes back; the capture ring, bar lines and takes are placed on it.
  int64_t frameNow() const { return totalFrames + pieceOffset; }
  int getBarCounter() const { return barCounter; }
  int getBeatCounter() const { return beatCounter; }

  // Bar lines remembered since the grid last restarted (a start, a relocation, a server
  // that came back; a tempo change keeps them).
  static const int BAR_HISTORY = 40;
  // The musical frame of the k-th last bar line passed (k = 0: the last one). A bar line
  // due on the first frame of the period about to be processed counts as passed: every
  // frame before it has been. -1 when not known (not passed, or forgotten).
  int64_t barLine(int k) const;
  // For a gesture taken at the start of a period: how far that period's first frame lies
  // past the last bar line. 0 when a bar line falls on it (the gesture is on time); -1 when
  // stopped or before the first bar line.
  int64_t lateBy() const;

private:
  PeriodEngine& engine;
  ControllerUpdater& controllers;
  // Whole BPM for display and publication; immune to the last bit of rounding that would
  // show 126 BPM as 125.
  static int wholeBpm(double bpm);
  int64_t beatFrame(int beat) const;
  void restartGrid();
  // False, telling the performer and the window why, when the source refuses a request.
  bool tempoRequestAllowed();
  void applyTempoRequest(double fpb);
  int tempoSource = 0;

  int samplerate;
  int rollingState = 1;
  double fpb;
  double queuedFpb = 0;
  bool fpbChangeQueued = false;
  int64_t totalFrames = 0;
  // Frames from the end of the last processed period to the next beat; -1 puts the next
  // beat on the first frame of the next period.
  int64_t beatCountdown = -1;
  int barCounter = 0;
  int beatCounter = 0;
  // Beats published before the last tempo change: followers see the bars go on counting
  // across it rather than jump back to bar 1.
  int publishedBeatBase = 0;
  // Beats are laid on an exact grid from this frame (the last restart or tempo change, or
  // the last bar line that a Link session stretched), so that no rounding accumulates from
  // beat to beat: beat gridBeat falls on gridOrigin, and each beat after it gridFpb later.
  // gridFpb is fpb except in a bar that a Link session stretched; observers and the
  // interface know only fpb, so loops keep their speed.
  int64_t gridOrigin = 0;
  int gridBeat = 0;
  double gridFpb;
  LinkSync* link = nullptr;
  ClockIn* clockIn = nullptr;
  // At a bar line at this frame of the period: the beat length the leading clock asks for
  // the next bar, within MAX_STRETCH of the tempo's; 0 to keep the tempo's.
  double leaderBarFpb(int offset) const;
  // At a bar line at this frame of the period: lays the next bar's beats gridFpb = f apart.
  void stretchBar(int offset, double f);
  // Frame within the period of the piece being processed: 0 for the first piece, the
  // beat's place for the callbacks at the beat and the piece after it.
  int pieceOffset = 0;

  // The last bar lines' musical frames, a ring: barLineNext is where the next one goes.
  int64_t barLines[BAR_HISTORY] = {};
  int barLineCount = 0;
  int barLineNext = 0;
  void noteBarLine(int64_t frame);

  int tapCount = 0;
  int64_t periodClock = 0; // frames of every period so far, stopped ones included
  int64_t tapTimes[3] = {0, 0, 0};

  TimeObserver* observers[MAX_OBSERVERS] = {};
  int observerCount = 0;
};

#endif
