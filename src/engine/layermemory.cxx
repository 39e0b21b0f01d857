#include "layermemory.hxx"

#include "audiobuffer.hxx"
#include "event.hxx"
#include "eventqueue.hxx"
#include "looperclip.hxx"

LayerMemory::LayerMemory() : ring(new AudioBuffer*[RING]()) {}

LayerMemory::~LayerMemory()
{
  // Nothing else holds these: the clips let them go.
  for (int i = 0; i < count; i++)
    delete ring[(head + i) % RING];
  delete[] ring;
}

void LayerMemory::registerClip(LooperClip* c)
{
  if (c && clipCount < MAX_CLIPS)
    clips[clipCount++] = c;
}

void LayerMemory::setLimitRT(int64_t bytes) { limitBytes = bytes < 0 ? 0 : bytes; }

void LayerMemory::freeRT(AudioBuffer* b)
{
  if (!b)
    return;
  if (count == RING) {
    // Cannot happen while every clip keeps at most its ring of layers; never lose one.
    EventDeallocateBuffer back(b);
    handOverToGuiRT(&back);
    return;
  }
  ring[(head + count) % RING] = b;
  count++;
}

void LayerMemory::processRT()
{
  // Drops first: what they let go leaves in the same period.
  for (int d = 0; d < DROPS_PER_PERIOD && heldBytes > limitBytes; d++) {
    LooperClip* oldest = nullptr;
    LooperClip* withRedo = nullptr;
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < clipCount; i++) {
      const uint64_t s = clips[i]->oldestLayerSeq();
      if (s < best) {
        best = s;
        oldest = clips[i];
      }
      if (!withRedo && clips[i]->redoDepth() > 0)
        withRedo = clips[i];
    }
    LooperClip* victim = oldest ? oldest : withRedo;
    if (!victim)
      break;
    victim->dropOldestLayer();
  }
  for (int sent = 0; count > 0 && sent < FREES_PER_PERIOD; sent++) {
    EventDeallocateBuffer back(ring[head]);
    if (!tryHandToGuiRT(&back))
      break;
    ring[head] = nullptr;
    head = (head + 1) % RING;
    count--;
  }
}
