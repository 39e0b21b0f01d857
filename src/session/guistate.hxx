#ifndef VESKO_GUISTATE_HXX
#define VESKO_GUISTATE_HXX

#include <string>

#include "config.hxx"

// The interface's copy of what the strips and clip columns show: the engine's announcements
// overwrite it (handleGuiEvents), the session writer reads it and the session reader sets
// the names in it. Interface thread only.
struct GuiTrackState {
  std::string name;
  float fader = 0.78f;
  float pan = 0.5f; // dial value 0..1; the engine's pan is 2 * pan - 1
  float send = 0.f;
  bool sendActive = false;
  float jackSend = 1.f;
  bool jackSendActive = false;
  float xside = 0.f;
  bool keyActive = false;
  bool recordArm = false;
  std::string clipNames[NSCENES];
  int clipStates[NSCENES] = {};
  // Each clip's length in beats, as the engine last said (0: empty, or not told yet).
  int clipBeats[NSCENES] = {};
  // A loaded clip's name waits for the engine to announce the load: a reset's "empty",
  // announced before it, must not wipe it.
  bool nameLoading[NSCENES] = {};
  // A reset was asked for while the clip held audio: the "empty" it brings is no clear.
  bool resetPending[NSCENES] = {};
  // How many layers each clip can undo and redo, as the engine last said.
  int clipUndo[NSCENES] = {};
  int clipRedo[NSCENES] = {};
  // Shown only, never saved.
  float levelLeft = 0.f, levelRight = 0.f;
  float progress = 0.f;
  bool recording = false;
};

struct GuiMasterState {
  float fader = 0.78f;
  int bpm = 120;
  float inputVolume = 0.5f;
  bool inputToSendActive = false;
  bool inputToKeyActive = false;
  bool inputToMixActive = false;
  float inputToSend = 0.f;
  float inputToXSide = 0.f;
  float inputToMix = 0.f;
  float returnVolume = 1.f;
  bool metronomeActive = false;
  bool rolling = true; // the transport, as the engine last said
  // What leads the tempo (a ClockShown), as the engine last said.
  int clockShown = 0;
  // The length takes end by themselves at, in bars (0: none), as the engine last said;
  // saved with the session.
  int recordBars = 0;
  // How many bars a capture takes, as the engine last said; saved with the session.
  int captureBars = 4;
  // The round trip takes are aligned for, in frames, as the engine last said.
  struct Latency {
    int capture = 0, playback = 0, correction = 0, lead = 0;
  } latency;
  std::string sceneNames[NSCENES];
  // Shown only, never saved.
  float levelLeft = 0.f, levelRight = 0.f;
  float inputLevelLeft = 0.f, inputLevelRight = 0.f;
  int bar = 0, beat = -1; // -1: no beat reported yet, every lamp dark
  int launchedScene = -1;
  // The Link session: joined as the engine last said, and the other peers in it.
  bool linkJoined = false;
  int linkPeers = 0;
};

struct GuiState {
  GuiState();
  // The selection cursor, as the engine last reported it.
  int selectedTrack = 0;
  int selectedScene = 0;
  GuiTrackState tracks[NTRACKS];
  GuiMasterState master;

  // What a save keeps changed since the last save, load or new session: a take began or
  // ended, a clip was cleared, loaded alone or renamed (a track or scene too). Mixer moves
  // do not count: they are part of playing, and a question after every fader touch would
  // teach the performer to answer it without reading.
  unsigned changes = 0;
  unsigned changesSaved = 0;
  bool unsaved() const { return changes != changesSaved; }
  void markSaved(unsigned upTo) { changesSaved = upTo; }
  // Before a reset: each clip holding audio will be announced empty, and that is no clear.
  void expectReset();
};

#endif
