#ifndef VESKO_ENGINEREQUESTS_HXX
#define VESKO_ENGINEREQUESTS_HXX

// What the interface asks of the engine, one typed call per request. This is the one place
// on the interface side that builds the records toward the engine: widgets, the keyboard
// map and the session commands call these and never see a record.
//
// Interface thread only (checked in test builds). Gestures go out at once and are dropped
// when the queue is full, as a later gesture replaces them; requests that hand something
// over or that the engine must answer are never lost (they wait for room and go out with
// the next drain of the interface's queue).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "binding.hxx"

class AudioBuffer;
struct CaptureBlock;
class Controller;
class MidiPortList;
namespace ableton
{
class Link;
}
struct MapTexts;

// What the options window shows of a controller made through EngineRequests: a copy, taken
// before the engine got the controller. ok is false when the controller could not be made.
struct ControllerPage {
  bool ok = false;
  int id = -1;
  std::string name;
  std::string portStem; // its MIDI ports' name, "" when it has none
  std::string author;
  std::string link;
  std::vector<Binding> bindings; // its input bindings, in order
};

class EngineRequests
{
public:
  // The grid: a press as the clip's button has it (record, play, stop, queue), a clear, a
  // whole scene launched, the selection moved (the engine clamps it), the clip menu.
  static void pressClip(int track, int scene);
  static void clearClip(int track, int scene);
  static void launchScene(int scene);
  static void selectClip(int track, int scene);
  static void useAsTempo(int track, int scene);
  static void setLoopLength(int track, int scene, int beats);
  // Layers: an overdub queued for the next bar line (or its end queued, or either
  // cancelled), and the clip's last layer taken back or brought back, at once.
  static void overdubClip(int track, int scene);
  static void undoClip(int track, int scene);
  static void redoClip(int track, int scene);
  // The length a take ends by itself at: 1, 2, 4, 8 or 16 bars, 0 for none.
  static void recordBars(int bars);
  // How much audio all clips may keep for undo and redo together, in bytes (0: none).
  static void undoMemory(int64_t bytes);
  // Capture: the last bars of the input into an empty clip, and how many bars it takes
  // (1, 2, 4 or 8).
  static void captureClip(int track, int scene);
  static void captureBars(int bars);
  // The correction in frames added to JACK's round trip, and how late after a bar line a
  // press still acts on it (ms, 0: never).
  static void latencySettings(int correctionFrames, int latePressMs);
  // A block for the capture ring, made for the tempo and rate in force (null turns the
  // ring off); the engine hands back the one it lets go.
  static void captureRing(CaptureBlock* block);
  // A round-trip measurement through headphone_out_l and master_in_left.
  static void measureLatency();
  // The engine follows the Link session of `link` (on) or no longer does; the interface
  // keeps the object.
  static void linkJoin(ableton::Link* link, bool on);

  // A track's strip; pan from -1 (left) to 1 (right).
  static void trackVolume(int track, float v);
  static void trackPan(int track, float pan);
  static void trackSend(int track, float v);
  static void trackCrossfade(int track, float v);
  static void trackSendActive(int track, bool on);
  static void trackKeyActive(int track, bool on);
  static void trackJackSend(int track, float v);
  static void trackJackSendActive(int track, bool on);
  static void trackRecordArm(int track, bool armed);

  // The master strip and the clock.
  static void masterVolume(float v);
  static void masterReturn(float v);
  static void inputVolume(float v);
  static void inputToSend(float v);
  static void inputToMix(float v);
  static void inputToCrossfade(float v);
  static void inputToSendActive(bool on);
  static void inputToMixActive(bool on);
  static void inputToKeyActive(bool on);
  static void tempo(float bpm);
  // Where the tempo comes from (a ClockSource) and whether "clock out" sends.
  static void clockSetup(int source, bool clockOut);
  static void tapTempo();
  static void metronomeActive(bool on);
  static void metronomeVolume(float v);
  static void transport(bool rolling);
  // The reverb a session file keeps (the engine has none, and lets the request go).
  static void reverb(bool on, float size, float wet, float damping);

  // Sessions. Every answer of a save carries the id its request gave (never 0), so that the
  // interface tells the answer it waits for from a late one. saveClip: a copy of the clip,
  // to be written to *path; the path travels with the request and comes back with the
  // engine's answer (clipCopyArrived), which frees it.
  static void saveSession(uint32_t id);
  static void resetSession();
  static void saveClip(int track, int scene, std::string* path, uint32_t id);
  // A clip's buffer lent for a session save, written: back to its clip.
  static void returnLentClip(int track, int scene, AudioBuffer* ab);
  // A buffer read from a file, handed to clip (track, scene): the engine's from then on.
  static void loadClip(int track, int scene, AudioBuffer* ab);

  // Controllers: handed to the engine (then the engine's until it lets it go), removed,
  // asked for to be written to its map file with the texts given (which travel with the
  // request and come back with the engine's answer, which frees them), a binding removed,
  // learning on or off.
  static void addController(Controller* c);
  // A new generic MIDI controller named `name` without bindings, or one read from the map
  // file at `path`: made, handed to the engine, and what a page shows of it returned. One
  // that could not be made is not handed over; it is logged and destroyed.
  static ControllerPage newController(const std::string& name);
  // Where those controllers find the engine's MIDI ports, asked at each new controller: the
  // engine can be built after the window. Unset, or answering null, they get none.
  static void setMidiPorts(std::function<MidiPortList*()> ports);
  static ControllerPage loadController(const std::string& path);
  static void removeController(int id);
  static void writeController(int id, MapTexts* texts);
  static void removeBinding(int controller, int binding);
  static void learn(bool on);
  // The name a binding's action is shown with; null when it names no action.
  static const char* actionName(int action);
};

#endif
