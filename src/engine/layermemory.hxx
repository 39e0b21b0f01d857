#ifndef VESKO_LAYERMEMORY_HXX
#define VESKO_LAYERMEMORY_HXX

#include <cstdint>

#include "config.hxx"
#include "layerstack.hxx"

class AudioBuffer;
class LooperClip;

// The budget every clip's undo history shares, and the way its buffers go back to the
// interface. A clip that drops many layers at once (a new take after many undos, a clear)
// puts them here; they leave a bounded number per period, so neither the drop nor the
// hand-back grows with the history. Past the budget, the oldest layer of all the clips goes
// first, a few per period.
//
// Built on the interface thread with the engine (which registers its clips); everything
// else runs on the JACK thread, except the destructor.
class LayerMemory
{
public:
  static constexpr int64_t DEFAULT_LIMIT = (int64_t)1024 << 20;
  static constexpr int FREES_PER_PERIOD = 16;
  static constexpr int DROPS_PER_PERIOD = 4;
  static constexpr int MAX_CLIPS = NTRACKS * NSCENES;

  LayerMemory();
  ~LayerMemory();
  LayerMemory(const LayerMemory&) = delete;
  LayerMemory& operator=(const LayerMemory&) = delete;

  void registerClip(LooperClip* c);

  // 0: clips keep no layers for new takes; those kept are let go over the next periods.
  void setLimitRT(int64_t bytes);
  int64_t limit() const { return limitBytes; }
  int64_t held() const { return heldBytes; }
  uint64_t nextSeq() { return ++seq; }
  void heldChanged(int64_t delta) { heldBytes += delta; }
  // A buffer nothing holds any more, to be handed back to the interface.
  void freeRT(AudioBuffer* b);
  // Every period: hands queued buffers back, and trims the layers past the budget.
  void processRT();
  int waitingFrees() const { return count; }

private:
  static const int RING = MAX_CLIPS * (LayerStack::CAPACITY + 4);
  int64_t limitBytes = DEFAULT_LIMIT;
  int64_t heldBytes = 0;
  uint64_t seq = 0;
  LooperClip* clips[MAX_CLIPS] = {};
  int clipCount = 0;
  AudioBuffer** ring = nullptr;
  int head = 0; // oldest waiting
  int count = 0;
};

#endif
