/*
 * Sets up each test in a fresh HOME: the base window is dropped, the shared rings are emptied,
 * preferences and the session manager URL are put in place, and then the interface is built.
 * startEngine then attaches it to a given JACK server. TearDown reverses this and deletes the home
 * directory.
 */
#include "interface_fixture.hxx"

#include <cstdlib>

#include <jack/ringbuffer.h>

#include "dialog.hxx"
#include "enginesetup.hxx"
#include "eventqueue.hxx"
#include "jack.hxx"
#include "process.hxx"

void InterfaceTest::SetUp()
{
  WindowTest::SetUp();
  if (HasFatalFailure())
    return;
  // The fixture's own window is not used: the interface builds its own.
  win->end();
  delete win;
  win = nullptr;
  // The rings are created once and shared across tests; resetting drops what an earlier test left
  // queued.
  if (!rbToDsp)
    createEventQueues();
  jack_ringbuffer_reset(rbToDsp);
  jack_ringbuffer_reset(rbToGui);
  char tmpl[] = "/tmp/vesko-gui-XXXXXX";
  home = mkdtemp(tmpl);
  // HOME is set before the Gui is built, so the interface finds its preferences there.
  setenv("HOME", home.c_str(), 1);
  if (!preferences.empty())
    e2e::writePreferences(home, preferences);
  if (managerUrl.empty())
    unsetenv("NSM_URL");
  else
    setenv("NSM_URL", managerUrl.c_str(), 1);
  g = new Gui("vesko");
}

void InterfaceTest::startEngine(const e2e::JackServer& server)
{
  ASSERT_TRUE(server.ok()) << server.output();
  setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
  // Keeps the client from launching a server of its own when the named one is unreachable.
  setenv("JACK_NO_START_SERVER", "1", 1);
  ASSERT_TRUE(setupEngine("Vesko"));
  g->setSamplerate(jack->getSamplerate());
  g->engineReady();
  g->getWindow()->show();
}

void InterfaceTest::TearDown()
{
  dialog::choiceAnswerer = nullptr;
  dialog::inputAnswerer = nullptr;
  dialog::popupAnswerer = nullptr;
  dialog::directoryAnswerer = nullptr;
  dialog::fileAnswerer = nullptr;
  // Cleared before WindowTest::TearDown so the base fixture does not delete a window that deleting
  // g also frees.
  win = nullptr; // the interface deletes its windows
  delete g;
  g = nullptr;
  unsetenv("NSM_URL");
  WindowTest::TearDown();
  if (!home.empty())
    (void)system(("rm -rf '" + home + "'").c_str());
}
