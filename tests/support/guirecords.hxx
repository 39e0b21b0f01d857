/*
 * Drains the engine's queue toward the interface into plain lists a test can inspect between
 * periods. take() peeks each record's header for its size, reads the whole record, and files it by
 * type: printed text, tempos, bar and beat pairs, and level records copied whole. Any other type
 * is read and dropped, so the queue never fills. printed() searches the texts gathered so far, and
 * clear() empties every list between scenarios.
 */
#ifndef VESKO_TEST_GUIRECORDS_HXX
#define VESKO_TEST_GUIRECORDS_HXX

// What the engine sent toward the interface, read off rbToGui between periods (never on
// the process thread), so that tests can run long scenarios without the queue filling.

#include <string>
#include <vector>

#include <jack/ringbuffer.h>

#include "event.hxx"
#include "eventqueue.hxx"

struct GuiRecords {
  std::vector<std::string> prints;
  std::vector<float> bpms;
  std::vector<std::pair<int, int>> barBeats;
  std::vector<EventTrackSignalLevel> levels;

  void take()
  {
    alignas(16) char buf[256];
    // Fewer than 8 bytes means no full header is waiting yet, so the loop stops.
    while (jack_ringbuffer_read_space(rbToGui) >= 8) {
      jack_ringbuffer_peek(rbToGui, buf, 8);
      // The header's size covers the whole record, so this read consumes exactly one record and
      // leaves the next one aligned at the queue's head.
      const uint32_t size = reinterpret_cast<EventBase*>(buf)->size();
      jack_ringbuffer_read(rbToGui, buf, size);
      const EventBase* e = reinterpret_cast<EventBase*>(buf);
      switch (e->type()) {
      case EVENT_GUI_PRINT:
        prints.push_back(static_cast<const EventGuiPrint*>(e)->getMessage());
        break;
      case EVENT_TIME_BPM:
        bpms.push_back(static_cast<const EventTimeBPM*>(e)->bpm);
        break;
      case EVENT_TIME_BAR_BEAT: {
        auto* bb = static_cast<const EventTimeBarBeat*>(e);
        barBeats.push_back({bb->bar, bb->beat});
        break;
      }
      case EVENT_TRACK_SIGNAL_LEVEL:
        levels.push_back(*static_cast<const EventTrackSignalLevel*>(e));
        break;
      default:
        break;
      }
    }
  }

  bool printed(const std::string& text) const
  {
    for (auto& p : prints)
      if (p == text)
        return true;
    return false;
  }

  void clear()
  {
    prints.clear();
    bpms.clear();
    barBeats.clear();
    levels.clear();
  }
};

#endif
