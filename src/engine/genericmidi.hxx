#ifndef VESKO_GENERICMIDI_HXX
#define VESKO_GENERICMIDI_HXX

#include <memory>
#include <string>
#include <vector>

#include "controller.hxx"
#include "binding.hxx"
#include "bindinglist.hxx"
#include "controllermap.hxx"
#include "midiio.hxx"

struct cJSON;

// Any MIDI control surface, driven by two lists of bindings: input bindings turn a message
// (status and first data byte) into an action on the engine, output bindings turn a change
// of engine state into a message back to the device. The lists come from a ".ctlr" map or
// are learnt while the looper runs; the map itself is a ControllerMap.
//
// Threads: the constructors, the map reader and the readers of the lists named "interface
// thread" run there; midi(), the notifications, learning and removeBinding run on the JACK
// thread once the engine holds the controller. The JACK thread never allocates or frees a
// binding: learnt bindings come from storage made with the controller, and removed ones
// stay with the controller until the interface thread destroys it.
class GenericMIDI : public Controller, public MidiIO
{
public:
  // A map file to load, to tell the two constructors apart.
  struct MapFile {
    std::string path;
  };

  // Interface thread: a new, empty controller named `name`, its ports registered with the
  // client of the list given.
  GenericMIDI(MidiPortList& ports, std::string name);
  // Interface thread: a controller read from a map file; status() is 0 when it failed.
  GenericMIDI(MidiPortList& ports, MapFile file);
  ~GenericMIDI() override;

  // Interface thread: builds a controller from a map file and hands it to the engine in an
  // EventControllerInstance without looking at its status, as the start-up loader of the
  // preferred controllers does. Returns it (owned by the engine from now on).
  static GenericMIDI* loadAndHandOver(MidiPortList& ports, const std::string& path);

  // JACK thread.
  int registerComponents(EngineParts& engine) override;
  void unregisterComponents(EngineParts& engine) override;

  int status() override { return stat; }
  const char* getName() override { return map.name.c_str(); }

  // Feedback, JACK thread.
  void metronomeEnable(bool on) override;
  void trackSend(int track, int send, float v) override;
  void trackSendActive(int track, int send, bool on) override;
  void recordArm(int track, bool armed) override;
  void setSceneState(int track, int scene, int state, int beats) override;
  void launchScene(int scene) override;
  void transportState(bool rolling) override;
  // Shown nowhere on a device.
  bool pacesWholeState() const override { return true; }
  void sendWholeStatePaced() override { sendFullFeedback(); }
  void trackJackSend(int track, float v) override {}
  void trackJackSendActivate(int track, bool on) override {}
  void volume(int track, float v) override {}

  // JACK thread: one incoming message.
  void midi(const unsigned char* data) override;

  // JACK thread: from the next period on, sends the whole lamp state (every clip's state,
  // the armed tracks and their sends, the launched scene, the metronome, the transport), a
  // few messages a period.
  void sendFullFeedback() override;
  // JACK thread, at the top of every period: the next part of a full send, if one is due.
  void continueFeedback(int nframes) override;
  // JACK thread: the whole lamp state at once, and again CONFIRM_SECONDS later. Nothing in
  // JACK tells when a new link starts to carry, and what is sent before that is lost; the
  // second send starts long after any link has settled, and lamps take a repeated value
  // as they took the first.
  void outputConnected() override;
  bool fullFeedbackPending() const { return feedbackCursor >= 0 || confirmFrames >= 0; }
  static constexpr float CONFIRM_SECONDS = 0.5f;
  // The pace of a full send: slow enough for a device on a 31250 baud cable, which
  // takes about a thousand three-byte messages a second, with room left for the
  // feedback of what the performer does meanwhile.
  static const int FULL_FEEDBACK_PER_SECOND = 500;

  const std::string& getAuthor() const { return map.author; }
  const std::string& getLink() const { return map.link; }
  // Interface thread (safe while the JACK thread learns or removes): a copy of the input
  // bindings in order.
  std::vector<Binding> getInputBindings() const { return inputBindings->copy(); }
  // The output bindings never change after construction.
  const std::vector<std::unique_ptr<Binding>>& getOutputBindings() const { return map.outputBindings; }

  // JACK thread (learning): a new input binding with a new ID, appended to the list.
  // Returns it, or null when this controller has no room left to learn.
  const Binding* learnBindingRT(int action, int status, int data, int track, int scene,
                                int send, int active);
  // JACK thread: takes the first input binding with this ID out of the list.
  void removeBinding(int id);
  // JACK thread: 1 next-scene mode, -1 previous-scene mode, 0 neither.
  void setFootswitchToNextScene(int v);
  bool footswitchNext() const { return footswitchNextScene; }
  bool footswitchPrev() const { return footswitchPrevScene; }

  // Interface thread: one binding from one element of a map's bindings array, or null
  // (with a warning) when the element is refused.
  static std::unique_ptr<Binding> bindingFromMap(const cJSON* object)
  {
    return ControllerMap::bindingFromMap(object);
  }

  // Interface thread: the map as it stands now, to be written to a file: the texts given,
  // every input binding (the map's, in its order, then the learnt ones; removed ones left
  // out), every output binding, and whatever the map file held that this controller does
  // not use, untouched. The caller owns the tree.
  cJSON* mapJson(const std::string& mapName, const std::string& mapAuthor,
                 const std::string& mapLink) const;
  // The same, as the text of a map file.
  std::string mapText(const MapTexts& texts) const;

  // How many bindings one controller can learn over its life.
  static const int LEARN_CAPACITY = 512;

private:
  // The engine this controller drives, from its registration on (JACK thread).
  EngineParts* engine = nullptr;
  void makeInputList();
  // JACK thread: what one matching input binding does with value x = d2 / 127.
  void act(const Binding& b, float x);
  void send(const Binding& b, int value);

  bool footswitchNextScene = false;
  bool footswitchPrevScene = false;
  int stat = 0;

  // The name, texts and every binding read from the map, owned here; the input list holds
  // pointers into the map's bindings and into `learnt`.
  ControllerMap map;
  std::vector<Binding> learnt; // fixed size, made with the controller
  int learntUsed = 0;          // JACK thread once the engine holds the controller
  std::unique_ptr<BindingList> inputBindings;

  // Full feedback, JACK thread: the next item to send, or -1 when none is due; the
  // messages the pace allows now (may go below 0 after a notification that sent several).
  int feedbackCursor = -1;
  float feedbackCredit = 0.f;
  // Frames until the whole state goes again after a connection; -1 when none is due.
  int confirmFrames = -1;
};

#endif
