#ifndef VESKO_LOGIC_HXX
#define VESKO_LOGIC_HXX

struct EngineParts;

// The one way controllers change the mixer, the tempo and the metronome: each operation
// checks its track, changes the engine, then announces the new value to every controller.
// Holds no state of its own; reaches the engine's parts it is handed. Every operation runs on
// the JACK thread (engine dispatch, MIDI input handling).
class Logic
{
public:
  explicit Logic(EngineParts& parts);

  void tapTempo();
  // 0 asks for 60 BPM, 1 for 220.
  void setBpmZeroOne(float zeroOne);
  void metronomeEnable(bool on);

  void masterInputVol(float v);
  // place: an InputPlace. Places with no level (or no switch) change nothing but are still
  // announced.
  void masterInputTo(int place, float v);
  void masterInputToActive(int place, bool on);
  void masterReturnVolume(float v);

  // Tracks 0..7; trackVolume also takes -1, the master fader. Any other track is refused
  // with a warning (trackPan refuses silently).
  void trackPan(int track, float pan);
  void trackVolume(int track, float v);
  void trackRecordArm(int track, bool armed);
  void trackSendActive(int track, int send, bool on);
  void trackSend(int track, int send, float v);
  void trackJackSendActivate(int track, bool on);
  void trackJackSend(int track, float v);

  // The clip's length in beats; announces nothing.
  void looperClipLenght(int track, int scene, int beats);
  // The clip's recorded length over its beats becomes the tempo at the next bar line.
  void looperUseAsTempo(int track, int scene);

  // An engine-bound action, named by its record type, as a record from the interface or a
  // MIDI binding gives it. Fields an action does not use are ignored.
  struct Action {
    int type;
    int track;
    int scene;
    int send; // a TrackSendRoute, or for the master input an InputPlace
    bool on;
    float value;
  };
  // Carries out the actions that the interface's records and the MIDI bindings share:
  // the input and track strips, record arm, the metronome switch, tap tempo, grid presses
  // (on: pressed) and scene launches, select mode and the special clip, a clip's overdub,
  // undo and redo (on a press only) and the record length (value: bars). Any other type
  // changes nothing.
  void act(const Action& a);

private:
  static bool trackOk(const char* operation, int track);
  EngineParts& parts;
};

#endif
