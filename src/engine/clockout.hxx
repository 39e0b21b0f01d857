#ifndef VESKO_CLOCKOUT_HXX
#define VESKO_CLOCKOUT_HXX

#include <cstdint>

#include <jack/jack.h>

#include "timeobserver.hxx"

// MIDI clock out: 24 clocks a beat on the time manager's exact grid, Start on the first
// clock after the transport starts, Stop when it stops. Clock k after the grid's origin
// lies at origin + floor(k * fpb / 24), and clock 24 * b exactly on beat b's frame. Its
// port's buffer is emptied every period; nothing allocates, and each piece of a period
// costs a few operations per clock it holds.
//
// Built and registered on the interface thread while the engine is built; everything
// else on the JACK thread.
class ClockOut : public TimeObserver
{
public:
  // Interface thread, while no callback runs: the port ("clock out") to write into; null
  // leaves the clock without a port.
  void usePort(jack_port_t* p) { port = p; }
  jack_port_t* getPort() const { return port; }

  // JACK thread: off, the port stays silent.
  void setEnabled(bool on);
  bool enabled() const { return on; }

  // JACK thread, at the top of every period: takes and empties the port's buffer.
  void beginPeriodRT(int nframes);

  // JACK thread, for each rolling piece of a period: the piece's first musical frame and
  // length, its offset in the period, and the grid it lies on.
  void pieceRT(int64_t frame, int n, int periodOffset, int64_t gridOrigin, double fpb);

  // The frame of clock k on a grid, relative to its origin: beat frames exactly as the
  // time manager lays them.
  static int64_t clockFrame(int64_t k, double fpb);

  // JACK thread: a start at `sixteenths` after the song's beginning goes out with the next
  // clock: Start at 0, else Song Position then Continue, as MIDI has it.
  void startRT(int sixteenths);

  // TimeObserver: the transport starts at bar 1 (Vesko's starts, relocations and resumes
  // all begin there), or stops.
  void transportRestart() override { startRT(0); }
  void transportStop() override;

private:
  void writeRT(int offset, const unsigned char* bytes, int size);

  jack_port_t* port = nullptr;
  void* buffer = nullptr;
  int periodFrames = 0;
  bool on = true;
  bool startPending = false;
  int startPosition = 0;
  // A Start went out and no Stop since: a stop before the first clock sends nothing.
  bool running = false;
};

#endif
