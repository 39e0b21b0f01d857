/*
 * End-to-end tests that run the Vesko binary against a private JACK server, each with a fresh
 * HOME, and check which ports it registers, how it quits on signals, what it prints for flags and
 * sessions, and how it behaves without a server. Port checks parse `jack_lsp -p` into a map from
 * port name to direction, and waitForClient polls that parse until the client shows any port. A
 * typical test starts a server, starts a Child with the server's environment plus HOME, waits for
 * the client, then signals it and checks the exit status and output within a timeout. The
 * server-away test puts the server in an inner block so Vesko outlives it.
 */
#include <csignal>
#include <map>
#include <unistd.h>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include "process.hxx"

using e2e::Child;
using e2e::JackServer;
using e2e::runCommand;

namespace
{
// jack_lsp -p: each port's name, then a line of its properties.
std::map<std::string, std::string> portsOf(const JackServer& server, const std::string& client)
{
  // Maps each port name, without the "Client:" prefix, to "input" or "output"; it stays "" when no
  // properties line follows the name.
  std::map<std::string, std::string> ports;
  std::istringstream in(runCommand({"jack_lsp", "-p"}, server.env(), 10000));
  std::string line, current;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test: with client "Vesko", "Vesko:master_left" gives
    // substr(6), which is "master_left".
    if (line.rfind(client + ":", 0) == 0) {
      current = line.substr(client.size() + 1);
      ports[current] = "";
    } else if (!current.empty() && line.find("properties:") != std::string::npos) {
      // Any properties line that contains "input" counts as input and anything else as output;
      // clearing current means only the first properties line after a name counts.
      ports[current] = line.find("input") != std::string::npos ? "input" : "output";
      current.clear();
    } else {
      // Any other line, such as another client's port, ends the current port, so its properties
      // are not given to a Vesko port.
      current.clear();
    }
  }
  return ports;
}

// Returns true as soon as any one port of the client shows, polling every 50 ms, and false after
// timeoutMs; it does not wait for all ports.
bool waitForClient(const JackServer& server, const std::string& client, int timeoutMs)
{
  long long end = e2e::nowMs() + timeoutMs;
  while (e2e::nowMs() < end) {
    if (!portsOf(server, client).empty())
      return true;
    usleep(50000);
  }
  return false;
}

// The server's environment with HOME added, so Vesko's preferences go to a directory private to
// the test.
std::vector<std::string> env(const JackServer& server, const std::string& home)
{
  std::vector<std::string> e = server.env();
  e.push_back("HOME=" + home);
  return e;
}

std::string tempHome()
{
  // mkdtemp replaces the XXXXXX in place and creates the directory; nothing here removes it.
  char tmpl[] = "/tmp/vesko-home-XXXXXX";
  return mkdtemp(tmpl);
}
} // namespace

TEST(Startup, RegistersExactlyTheMasterPortsAndQuitsOnSigterm)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  Child vesko;
  ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, tempHome())));
  ASSERT_TRUE(waitForClient(server, "Vesko", 10000))
    << "Vesko " << vesko.report() << "\njackd printed:\n" << server.output();
  // Every port is registered before activation, and the clock Vesko masters rolls once it
  // is active: a peer that sees the transport roll sees all the ports.
  {
    jack_status_t status;
    // JackServerName joins the test's own server rather than the default one, and
    // JackNoStartServer makes the open fail instead of starting another server.
    jack_client_t* peer = jack_client_open("peer", (jack_options_t)(JackNoStartServer | JackServerName),
                                           &status, server.name().c_str());
    ASSERT_NE(peer, nullptr);
    // Only an active client follows the transport on every server.
    ASSERT_EQ(jack_activate(peer), 0);
    const long long end = e2e::nowMs() + 10000;
    // Polls every 20 ms for up to 10 s.
    while (jack_transport_query(peer, nullptr) != JackTransportRolling && e2e::nowMs() < end)
      usleep(20000);
    // Queried once more after the loop so that a roll landing right at the deadline still counts.
    const bool rolling = jack_transport_query(peer, nullptr) == JackTransportRolling;
    // Closed before the assertion, so a failure does not leave the peer connected.
    jack_client_close(peer);
    ASSERT_TRUE(rolling) << "Vesko never started the transport\n" << vesko.output();
  }

  std::map<std::string, std::string> expected = {
    {"master_in_left", "input"},      {"master_in_right", "input"},
    {"master_return_left", "input"},  {"master_return_right", "input"},
    {"master_left", "output"},        {"master_right", "output"},
    {"headphone_out_l", "output"},    {"headphone_out_r", "output"},
    {"send_out_l", "output"},         {"send_out_r", "output"},
    {"sidechain_key_l", "output"},    {"sidechain_key_r", "output"},
    {"sidechain_signal_l", "output"}, {"sidechain_signal_r", "output"},
    {"clock out", "output"},          {"clock in", "input"}};
  // Read only after the transport rolls, so by the reasoning above every port is there.
  std::map<std::string, std::string> ports = portsOf(server, "Vesko");
  for (auto& [name, dir] : expected) {
    ASSERT_TRUE(ports.count(name)) << "missing port " << name;
    EXPECT_EQ(ports[name], dir) << name;
  }
  // The master ports are all there are, apart from the track chains' own.
  for (auto& [name, dir] : ports)
    EXPECT_TRUE(expected.count(name) || name.find("track_") != std::string::npos) << name;

  // Quits on SIGTERM, well within the time a session manager or init system allows.
  vesko.signal(SIGTERM);
  int status = -1;
  // wait returns false if Vesko is still running after 2000 ms.
  ASSERT_TRUE(vesko.wait(2000, &status)) << "still running after SIGTERM";
  EXPECT_EQ(status, 0);
  EXPECT_NE(vesko.output().find("Quit JACK."), std::string::npos) << vesko.output();
  // The same "n/a" that --version prints on its own below.
  EXPECT_NE(vesko.output().find("Git: n/a"), std::string::npos);
}

TEST(Startup, SigintQuitsTooAndTestFlagIsIgnored)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  Child vesko;
  // "-test" must be ignored, not taken as a session path.
  ASSERT_TRUE(vesko.start({VESKO_BINARY, "-test"}, env(server, tempHome())));
  ASSERT_TRUE(waitForClient(server, "Vesko", 10000))
    << "Vesko " << vesko.report() << "\njackd printed:\n" << server.output();
  vesko.signal(SIGINT);
  int status = -1;
  ASSERT_TRUE(vesko.wait(2000, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(vesko.output().find("Error loading session"), std::string::npos)
    << "-test is not a session path";
}

TEST(Startup, VersionAndHelpPrintAndExitBeforeAnythingIsCreated)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  // --version wins even after a session path, and prints only "n/a\n".
  for (std::vector<std::string> args :
       {std::vector<std::string>{VESKO_BINARY, "--version"}, {VESKO_BINARY, "/some/session", "--version"}}) {
    int status = -1;
    std::string out = runCommand(args, env(server, tempHome()), 5000, &status);
    EXPECT_EQ(status, 0) << args.back();
    EXPECT_EQ(out, "n/a\n") << args.back();
  }
  // Help says what the command line takes, the keys, and where this user's preferences are.
  for (const char* flag : {"--help", "-h"}) {
    // A new HOME per flag, so the preferences path that help shows can be matched exactly.
    const std::string home = tempHome();
    int status = -1;
    // A leading "-v" does not stop help from printing and exiting.
    std::string out = runCommand({VESKO_BINARY, "-v", flag}, env(server, home), 5000, &status);
    EXPECT_EQ(status, 0) << flag;
    for (const std::string& said : {std::string("-v, --verbose"), std::string("--version"),
                                    std::string("SESSION.vesko"), std::string("Keys: 1-8"),
                                    home + "/.config/morvit/vesko/vesko.prfs"})
      EXPECT_NE(out.find(said), std::string::npos) << flag << ": no \"" << said << "\" in\n" << out;
    // The absence of "Vesko]" is taken as the sign that nothing started.
    EXPECT_EQ(out.find("Vesko]"), std::string::npos) << "nothing started: " << out;
  }
  // None of these runs left a client registered on the server.
  EXPECT_TRUE(portsOf(server, "Vesko").empty());
}

// A session loads quietly: a track at the ordinary centre pan is no news. -v (--verbose)
// shows such details, and the engine's own.
TEST(Startup, VerboseShowsTheDetailsAQuietRunLeavesOut)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  const std::string home = tempHome();
  const std::string session = home + "/vesko/friday.vesko";
  // Creates HOME/vesko/friday.vesko/audio; the session file goes beside audio as session.vesko.
  ASSERT_EQ(system(("mkdir -p '" + session + "/audio'").c_str()), 0);
  FILE* f = fopen((session + "/session.vesko").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(R"({"tracks": [{"name": "Track 1", "fader": 0.8, "pan": 0.5, "sendAmount": 0, "sendActive": 0,
                        "xsideAmount": 0, "keyActive": 0, "clips": []}],
            "master": {"bpm": 120}})",
        f);
  fclose(f);
  struct Case {
    const char* flag;
    bool details;
  } cases[] = {{nullptr, false}, {"-v", true}, {"--verbose", true}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {VESKO_BINARY};
    if (c.flag)
      args.push_back(c.flag);
    args.push_back(session);
    Child vesko;
    ASSERT_TRUE(vesko.start(args, env(server, home)));
    ASSERT_TRUE(vesko.waitForOutput("Session: BPM  120", 10000)) << vesko.output();
    // The engine took the tempo and reported it on its thread by then, or soon after.
    vesko.waitForOutput("TM, setFpb()", c.details ? 5000 : 1000);
    vesko.signal(SIGTERM);
    int status = -1;
    ASSERT_TRUE(vesko.wait(3000, &status));
    EXPECT_EQ(status, 0);
    const std::string out = vesko.output();
    // Vesko numbers the track 0 in this line even though the session names it "Track 1".
    EXPECT_EQ(out.find("Track 0 has pan 0.5") != std::string::npos, c.details) << out;
    EXPECT_EQ(out.find("TM, setFpb()") != std::string::npos, c.details) << "the engine's own: " << out;
    EXPECT_EQ(out.find("Error loading session"), std::string::npos) << "a flag is no session path";
    // "\033[1;33m" is the ANSI bold yellow sequence, which this test treats as the mark of a
    // warning.
    EXPECT_EQ(out.find("\033[1;33m"), std::string::npos) << "no warning: " << out;
  }
}

TEST(Startup, ArgumentsThatOnlyBeginWithVAreSessionPaths)
{
  JackServer server;
  ASSERT_TRUE(server.ok());
  Child vesko;
  // Flags must match exactly, so "-vv" is read as a session path that fails to load, and Vesko
  // still quits with status 0 on SIGTERM.
  ASSERT_TRUE(vesko.start({VESKO_BINARY, "-vv"}, env(server, tempHome())));
  EXPECT_TRUE(vesko.waitForOutput("Error loading session", 5000)) << vesko.output();
  vesko.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(vesko.wait(2000, &status));
  EXPECT_EQ(status, 0);
}

TEST(Startup, NoServerGivesOneClearLineAndStatus1)
{
  // Names a server that no one runs and forbids JACK from starting one.
  std::vector<std::string> e = {"JACK_DEFAULT_SERVER=vesko-test-nobody-here",
                                "JACK_NO_START_SERVER=1", "HOME=" + tempHome()};
  int status = -1;
  long long start = e2e::nowMs();
  std::string out = runCommand({VESKO_BINARY}, e, 10000, &status);
  EXPECT_EQ(status, 1) << out;
  // Must fail in under 5 s, half of runCommand's 10 s timeout.
  EXPECT_LT(e2e::nowMs() - start, 5000) << "no hang";
  EXPECT_NE(out.find("Cannot reach the JACK server \"vesko-test-nobody-here\""), std::string::npos)
    << out;
  EXPECT_NE(out.find("jackd -d dummy"), std::string::npos) << "says how to start one";
}

TEST(Startup, ServerGoingAwayIsReportedAndVeskoKeepsRunning)
{
  // Skipped on PipeWire for the reason the shared constant gives.
  if (JackServer::onPipeWire())
    GTEST_SKIP() << e2e::NO_SHUTDOWN_NOTICE_ON_PIPEWIRE;
  Child vesko;
  {
    // Leaving this block ends the server while the Child declared outside keeps running.
    JackServer server;
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(vesko.start({VESKO_BINARY}, env(server, tempHome())));
    ASSERT_TRUE(waitForClient(server, "Vesko", 10000))
      << "Vesko " << vesko.report() << "\njackd printed:\n" << server.output();
  } // the server is stopped here
  EXPECT_TRUE(vesko.waitForOutput("The JACK server has gone away", 5000)) << vesko.output();
  // After reporting the loss, Vesko must still be alive.
  EXPECT_TRUE(vesko.running()) << vesko.output();
  vesko.signal(SIGTERM);
  int status = -1;
  ASSERT_TRUE(vesko.wait(3000, &status));
  EXPECT_EQ(status, 0) << vesko.output();
}
