#ifndef VESKO_ENGINEPARTS_HXX
#define VESKO_ENGINEPARTS_HXX

#include "config.hxx"

class CaptureRing;
class ClockIn;
class ClockOut;
class ControllerUpdater;
class GridLogic;
class JackSendReturn;
class LayerMemory;
class LatencyProbe;
class LearnRecord;
class LinkSync;
class Logic;
class Looper;
class Metronome;
class MidiPortList;
class StateManager;
class TimeManager;
class TrackOutput;
struct LatencyState;
struct MasterStrip;

// The engine's parts, as the code that drives them on the JACK thread reaches them: the
// logic, the drain of rbToDsp, the re-announcer, the controllers. Owned by the engine and
// filled as it builds the parts (the logic exists before the grid logic, so these are
// pointers and are read only once the engine is built). The engine keeps the parts.
struct EngineParts {
  ControllerUpdater* controllers = nullptr;
  TimeManager* time = nullptr;
  Metronome* metronome = nullptr;
  GridLogic* grid = nullptr;
  Logic* logic = nullptr;
  StateManager* states = nullptr;
  MasterStrip* master = nullptr;
  LearnRecord* learn = nullptr;
  LayerMemory* layers = nullptr;
  MidiPortList* midi = nullptr;
  // The last bars of the master input, and the round trip takes are aligned for.
  CaptureRing* ring = nullptr;
  LatencyState* latency = nullptr;
  // Measures the round trip from the headphones back to the master input.
  LatencyProbe* probe = nullptr;
  // MIDI clock in and out.
  ClockIn* clockIn = nullptr;
  ClockOut* clockOut = nullptr;
  // Follows a Link session once the interface hands one over.
  LinkSync* link = nullptr;
  // NTRACKS each.
  Looper* const* loopers = nullptr;
  TrackOutput* const* outputs = nullptr;
  JackSendReturn* const* sendReturns = nullptr;
  // The rate now in force: a server may change it.
  const int* samplerate = nullptr;

  // The drain said once that a record it cannot read stops it.
  bool clogReported = false;

  // A track's units, or null for any track outside the grid.
  Looper* looper(int track) const { return (unsigned)track < NTRACKS ? loopers[track] : nullptr; }
  TrackOutput* output(int track) const
  {
    return (unsigned)track < NTRACKS ? outputs[track] : nullptr;
  }
  JackSendReturn* sendReturn(int track) const
  {
    return (unsigned)track < NTRACKS ? sendReturns[track] : nullptr;
  }
};

#endif
