#ifndef VESKO_TEST_INTERFACE_FIXTURE_HXX
#define VESKO_TEST_INTERFACE_FIXTURE_HXX

// The whole interface in a fresh home directory: the rings, the preferences it writes and
// its windows, on the X server in DISPLAY. No engine: a test that wants one starts it.

#include <string>

#include "gui.hxx"
#include "window_fixture.hxx"

namespace e2e
{
class JackServer;
}

class InterfaceTest : public WindowTest
{
protected:
  // Builds the interface (after the fixture's own window is dropped) with HOME a new
  // directory holding the preferences below and the rings empty; managerUrl, when set
  // before, is the session manager.
  void SetUp() override;
  // Forgets every dialog answer, deletes the interface and its home.
  void TearDown() override;
  // After SetUp: starts the engine as a client of `server` and shows the window, as the
  // application does once its engine runs. Fails the test when either cannot start.
  void startEngine(const e2e::JackServer& server);

  Gui* g = nullptr;
  std::string home;
  std::string managerUrl;
  // The preferences file's keys, set before SetUp: presses wait for the next bar line
  // unless they name "latePressMs" (e2e::writePreferences); empty: no file, a first start.
  std::string preferences = R"({"saveDirectory": "vesko"})";
};

#endif
