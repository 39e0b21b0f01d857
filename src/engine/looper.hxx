#ifndef VESKO_LOOPER_HXX
#define VESKO_LOOPER_HXX

#include <cstdint>

#include "audioprocessor.hxx"
#include "config.hxx"
#include "looperclip.hxx"
#include "timeobserver.hxx"

class AudioBuffer;
class ControllerUpdater;
class StateManager;
class TimeManager;
class LayerMemory;

// The audio source of one track, first in its chain: feeds the live input into the track's
// recording clip, or plays its playing clip into the track's looper output, stretched or
// squeezed to last its beats at the current tempo. Asks the interface for larger recording
// buffers in time and reports the playing clip's progress about 30 times a second.
//
// Built with the engine on the interface thread; everything else runs on the JACK thread.
class Looper : public AudioProcessor, public TimeObserver
{
public:
  // The clips are built here, with the collaborators given; samplerate is the rate at start.
  // memory: the layer budget the clips share; without one they keep no layers.
  Looper(int track, TimeManager* timeManager, StateManager* stateManager,
         ControllerUpdater* updater, int samplerate, LayerMemory* memory = nullptr);

  // Interface thread, while the engine is built: takes read their input from the capture
  // ring, aligned for the round trip, instead of the live input.
  void setTakeSource(const TakeSource& s) { source = s; }

  // The clip of a scene; null outside 0..9.
  LooperClip* getClip(int scene);
  // A larger recording buffer for the clip of `scene`, from the interface.
  void receiveRecordBuffer(int scene, AudioBuffer* ab);

  void process(unsigned int nframes, Buffers* buffers) override;

  void setFpb(double fpb) override;
  // Every playing clip starts its loop again; a take under way ends at its last bar line
  // and plays from the restart.
  void transportRestart() override;
  // A take under way ends at its last bar line, and plays once the transport rolls again.
  void transportStop() override;
  void beat() override {}

  double getFpb() const { return fpb; }

private:
  int track;
  ControllerUpdater* controllerUpdater;
  double fpb = 0;
  LooperClip* clips[NSCENES] = {};
  TakeSource source;
  int progressInterval;
  int progressCounter;
  // Bit s: clip s may need the looper this period (set by the clip; cleared by the looper
  // once it does not).
  uint32_t wake = 0;
};

#endif
