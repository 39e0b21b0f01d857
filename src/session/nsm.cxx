/*
 * Registers the program with an NSM session manager over OSC and passes the manager's open and
 * save requests to the callbacks given at creation. create reads NSM_URL, makes a liblo server,
 * binds handlers for the manager's messages and sends the announce from that server. The manager's
 * /reply to the announce records its host and port, and from then on open and save are obeyed only
 * from that source. Incoming messages are handled only when poll drains the server. A callback
 * that returns REPLY_LATER leaves the request waiting until answerOpen or answerSave sends the
 * reply.
 */
#include "nsm.hxx"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "config.hxx"
#include "logger.hxx"

namespace
{
// An OSC string argument. liblo's arguments are only 4-byte aligned, so they are read as
// bytes rather than through the 8-byte lo_arg union.
const char* str(lo_arg* a) { return reinterpret_cast<const char*>(a); }

void quietErrors(int num, const char* msg, const char* where)
{
  VESKO_WARN("OSC error %d: %s (%s)", num, msg ? msg : "", where ? where : "");
}

std::string sourceHost(lo_message msg)
{
  lo_address src = lo_message_get_source(msg);
  const char* h = src ? lo_address_get_hostname(src) : nullptr;
  return h ? h : "";
}

std::string sourcePort(lo_message msg)
{
  lo_address src = lo_message_get_source(msg);
  const char* p = src ? lo_address_get_port(src) : nullptr;
  return p ? p : "";
}
} // namespace

NsmClient* NsmClient::create(const char* executable, OpenCallback open, SaveCallback save,
                             void* userData)
{
  // With no NSM_URL there is no session manager: the result is null and the caller runs on its
  // own.
  const char* url = getenv("NSM_URL");
  if (!url)
    return nullptr;

  // The protocol id makes the local server use the same transport as the manager; a negative id
  // means the URL did not parse.
  int proto = lo_url_get_protocol_id(url);
  lo_address target = lo_address_new_from_url(url);
  if (proto < 0 || !target) {
    VESKO_ERROR("NSM_URL \"%s\" is not an OSC address; starting without a session manager", url);
    if (target)
      lo_address_free(target);
    return nullptr;
  }

  NsmClient* c = new NsmClient();
  c->url = url;
  c->openCallback = open;
  c->saveCallback = save;
  c->userData = userData;
  // A null port lets liblo pick a free one, and OSC errors on this server are logged as warnings
  // by quietErrors.
  c->server = lo_server_new_with_proto(nullptr, proto, quietErrors);
  if (!c->server) {
    VESKO_ERROR("No OSC server for the session manager at %s; starting without one", url);
    lo_address_free(target);
    delete c;
    return nullptr;
  }

  // Handlers match on both path and type string, so a message with other argument types falls
  // through to the catch-all registered last.
  lo_server_add_method(c->server, "/error", "sis", onError, c);
  lo_server_add_method(c->server, "/reply", "ssss", onReply, c);
  lo_server_add_method(c->server, "/nsm/client/open", "sss", onOpen, c);
  lo_server_add_method(c->server, "/nsm/client/save", "", onSave, c);
  lo_server_add_method(c->server, "/nsm/client/session_is_loaded", "", onLoaded, c);
  lo_server_add_method(c->server, nullptr, nullptr, onAnything, c);

  // Sent from our own server, so the answer comes back to it.
  if (lo_send_from(target, c->server, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii",
                   VESKO_NAME, "", executable ? executable : "vesko", 1, 0, (int)getpid()) < 0)
    fprintf(stderr, "NSM: Bad address!\n");
  // The announce target is needed only once; later answers go to the address built from the
  // manager's reply.
  lo_address_free(target);
  VESKO_NOTE("Announcing to NSM");
  return c;
}

NsmClient::~NsmClient()
{
  if (serverAddress)
    lo_address_free(serverAddress);
  if (server)
    lo_server_free(server);
}

void NsmClient::poll()
{
  // A zero timeout returns at once. Each pass handles one waiting message until none is left, so
  // every handler runs on the thread calling poll.
  while (lo_server_wait(server, 0) > 0)
    lo_server_recv_noblock(server, 0);
}

bool NsmClient::fromManager(lo_message msg, const char* path)
{
  // Open and save count only after a successful announce reply, and only from the host and port
  // that reply came from. Until then every such request is logged and ignored, and no answer is
  // sent.
  if (active && sourceHost(msg) == serverHost && sourcePort(msg) == serverPort)
    return true;
  VESKO_WARN("NSM: %s from %s:%s ignored: not the session manager Vesko registered with", path,
             sourceHost(msg).c_str(), sourcePort(msg).c_str());
  return false;
}

void NsmClient::answer(const char* path, int result, const char* message)
{
  // Before the announce reply there is no address to answer to, so the answer is dropped.
  if (!serverAddress)
    return;
  // A result of 0 becomes the protocol's /reply with "OK"; any other code goes out as /error
  // carrying that code and the message.
  if (result == 0)
    lo_send_from(serverAddress, server, LO_TT_IMMEDIATE, "/reply", "ss", path, "OK");
  else
    lo_send_from(serverAddress, server, LO_TT_IMMEDIATE, "/error", "sis", path, result,
                 message ? message : "");
}

int NsmClient::onError(const char*, const char*, lo_arg** argv, int, lo_message, void* data)
{
  NsmClient* self = static_cast<NsmClient*>(data);
  // Only a refused announce is handled here; returning nonzero lets liblo pass other errors on to
  // the catch-all.
  if (strcmp(str(argv[0]), "/nsm/server/announce") != 0)
    return -1;
  fprintf(stderr, "NSM: Failed to register with NSM server: %s\n", str(argv[2]));
  self->active = false;
  return 0;
}

int NsmClient::onReply(const char*, const char*, lo_arg** argv, int, lo_message msg, void* data)
{
  NsmClient* self = static_cast<NsmClient*>(data);
  if (strcmp(str(argv[0]), "/nsm/server/announce") != 0)
    return -1;
  fprintf(stderr, "NSM: Successfully registered. NSM says: %s\n", str(argv[1]));
  // From the announce reply, argv[1] is the manager's greeting and argv[2] its name.
  self->active = true;
  self->manager = str(argv[2]);
  // The reply's source becomes the one manager trusted from now on; a later announce reply
  // replaces it and its address.
  self->serverHost = sourceHost(msg);
  self->serverPort = sourcePort(msg);
  if (self->serverAddress)
    lo_address_free(self->serverAddress);
  self->serverAddress = lo_address_new(self->serverHost.c_str(), self->serverPort.c_str());
  return 0;
}

int NsmClient::onOpen(const char* path, const char*, lo_arg** argv, int, lo_message msg, void* data)
{
  NsmClient* self = static_cast<NsmClient*>(data);
  if (!self->fromManager(msg, path))
    return 0;
  // The client id is stored before the callback runs, so clientId already holds it while the
  // project loads.
  self->id = str(argv[2]);
  char* message = nullptr;
  // With no open callback the result is 0, so the manager gets "OK" at once.
  int r = self->openCallback ? self->openCallback(str(argv[0]), str(argv[1]), str(argv[2]), &message,
                                                  self->userData)
                             : 0;
  if (r == REPLY_LATER)
    self->openWaiting = true;
  else
    self->answer(path, r, message);
  // The callback's message is released with free, so a callback that sets one must allocate it
  // with malloc; leaving it null is fine.
  free(message);
  return 0;
}

int NsmClient::onSave(const char* path, const char*, lo_arg**, int, lo_message msg, void* data)
{
  NsmClient* self = static_cast<NsmClient*>(data);
  if (!self->fromManager(msg, path))
    return 0;
  char* message = nullptr;
  int r = self->saveCallback ? self->saveCallback(&message, self->userData) : 0;
  // REPLY_LATER sends nothing now; answerSave replies when the save ends. A second save arriving
  // meanwhile only marks it waiting again.
  if (r == REPLY_LATER)
    self->saveWaiting = true;
  else
    self->answer(path, r, message);
  free(message);
  return 0;
}

void NsmClient::answerSave(int result, const char* message)
{
  // With no save waiting nothing is sent, so a second call answers nothing.
  if (!saveWaiting)
    return;
  saveWaiting = false;
  // A message goes out only with an error code; on success the reply is a plain "OK".
  answer("/nsm/client/save", result, result ? message : nullptr);
}

void NsmClient::answerOpen(int result, const char* message)
{
  if (!openWaiting)
    return;
  openWaiting = false;
  // Works as answerSave does, for the open the manager is waiting on.
  answer("/nsm/client/open", result, result ? message : nullptr);
}

// session_is_loaded is accepted with no action; returning 0 keeps it from reaching the catch-all.
int NsmClient::onLoaded(const char*, const char*, lo_arg**, int, lo_message, void*) { return 0; }

// Catch-all: any other message, or a known path with unexpected argument types, is consumed
// silently.
int NsmClient::onAnything(const char*, const char*, lo_arg**, int, lo_message, void*) { return 0; }
