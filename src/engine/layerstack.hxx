#ifndef VESKO_LAYERSTACK_HXX
#define VESKO_LAYERSTACK_HXX

#include <cstdint>

class AudioBuffer;

// One state of a clip's audio: a whole buffer and the loop it holds. An empty layer stands
// for the clip before its first take, so that undoing that take empties the clip.
struct Layer {
  AudioBuffer* buf = nullptr;
  int64_t frames = 0;
  bool empty = false;
  // Engine-wide age: the memory budget drops the lowest first.
  uint64_t seq = 0;
};

// A clip's history, in a fixed ring made with the clip: oldest undo ... undo top, then the
// current layer (kept by the clip, not here), then redo nearest ... redo farthest. Undo and
// redo swap the current layer with a neighbour, so they cost the same whatever the loop's
// length; nothing here allocates or frees. Entries that leave the history are given to a
// sink, which decides whether their buffer is still held by anything else.
// JACK thread, after construction.
class LayerStack
{
public:
  static constexpr int CAPACITY = 64;

  int undoCount() const { return undos; }
  int redoCount() const { return redos; }
  bool any() const { return undos + redos > 0; }

  // A new layer over `below`: every redo entry leaves first, and a full ring loses its
  // oldest entry.
  template <class Sink> void push(const Layer& below, Sink&& sink)
  {
    dropRedos(sink);
    if (undos == CAPACITY)
      dropOldest(sink);
    at(undos) = below;
    undos++;
  }

  // current becomes the undo top; what it was goes to redo. False when nothing to undo.
  bool undo(Layer& current)
  {
    if (undos == 0)
      return false;
    swap(current, at(undos - 1));
    undos--;
    redos++;
    return true;
  }
  bool redo(Layer& current)
  {
    if (redos == 0)
      return false;
    swap(current, at(undos));
    undos++;
    redos--;
    return true;
  }
  // The undo top becomes current and leaves the history; the current one is not kept (a
  // take given up while it runs). False when nothing to undo.
  bool popUndo(Layer& current)
  {
    if (undos == 0)
      return false;
    current = at(undos - 1);
    undos--;
    return true;
  }

  // The oldest undo entry, or the farthest redo one when nothing is left to undo; an empty
  // entry at the bottom goes with the one above it, since it only means "before the first
  // take" of a history that then no longer begins there.
  template <class Sink> void dropOldest(Sink&& sink)
  {
    if (undos > 0) {
      bool wasEmpty = true;
      while (undos > 0 && wasEmpty) {
        const Layer gone = at(0);
        bottom = (bottom + 1) % CAPACITY;
        undos--;
        wasEmpty = gone.empty;
        sink(gone);
      }
      return;
    }
    if (redos > 0) {
      redos--;
      sink(at(redos));
    }
  }
  template <class Sink> void dropRedos(Sink&& sink)
  {
    const int n = redos;
    redos = 0;
    for (int i = 0; i < n; i++)
      sink(at(undos + i));
  }
  template <class Sink> void clearAll(Sink&& sink)
  {
    dropRedos(sink);
    const int n = undos;
    undos = 0;
    for (int i = 0; i < n; i++)
      sink(at(i));
    bottom = 0;
  }

  // Seq of the oldest undo entry; UINT64_MAX when there is none.
  uint64_t oldestSeq() const { return undos > 0 ? at(0).seq : UINT64_MAX; }
  bool holds(const AudioBuffer* b) const;
  // Bytes of the samples the history keeps (an empty entry none).
  int64_t bytes() const;
  // Entry i, from the oldest undo (0) to the farthest redo (undoCount + redoCount - 1).
  const Layer& entry(int i) const { return at(i); }

private:
  Layer& at(int i) { return entries[(bottom + i) % CAPACITY]; }
  const Layer& at(int i) const { return entries[(bottom + i) % CAPACITY]; }
  static void swap(Layer& a, Layer& b)
  {
    const Layer t = a;
    a = b;
    b = t;
  }

  Layer entries[CAPACITY];
  int bottom = 0;
  int undos = 0;
  int redos = 0;
};

#endif
