#ifndef VESKO_CONTROLLERMAP_HXX
#define VESKO_CONTROLLERMAP_HXX

#include <memory>
#include <string>
#include <vector>

#include "binding.hxx"

struct cJSON;

// The texts a map file carries about itself.
struct MapTexts {
  std::string name;
  std::string author;
  std::string link;
};

// A ".ctlr" controller map as data: its texts, the bindings read from it, and whatever
// else the file held, kept so that a save writes it back. Interface thread only; a
// controller reads the binding lists on the JACK thread once the map no longer changes.
class ControllerMap
{
public:
  // Reads a map file into this map. 0 loaded, 1 no file, 2 invalid.
  int load(const std::string& path);

  // One binding from one element of a map's bindings array, or null (with a warning)
  // when the element is refused.
  static std::unique_ptr<Binding> bindingFromMap(const cJSON* object);

  // The map as it stands, to be written to a file: the texts given, every input binding of
  // `inputs` (the map's, in its order, then the others; the map's bindings missing from
  // `inputs` left out), every output binding, and whatever the map file held that no
  // binding uses (keys not known here, bindings refused), untouched. The caller owns the
  // tree.
  cJSON* toJson(const std::vector<Binding>& inputs, const MapTexts& texts) const;
  // The same, as the text of a map file.
  std::string toText(const std::vector<Binding>& inputs, const MapTexts& texts) const;

  // The name a map gives an action, or null for an action no map can name.
  static const char* actionName(int action);

  // Larger map files are refused; real maps are a few kilobytes.
  static const long MAX_MAP_BYTES = 4 * 1024 * 1024;

  std::string name;
  std::string author;
  std::string link;
  // Every binding read from the map.
  std::vector<std::unique_ptr<Binding>> mapInputs;
  std::vector<std::unique_ptr<Binding>> outputBindings;

private:
  // Notes what a map element holds beyond what the binding read from it (or the whole
  // element, when it was refused), so that a save writes it back.
  void keepMapElement(const cJSON* element, const Binding* b, bool input);

  // What a save writes back untouched; made by the reader, read by toJson and never
  // changed in between.
  struct MapElement {
    int bindingID;     // the binding read from it, or -1 when it was refused
    std::string json;  // refused: the element itself; read: the keys it had beyond ours
  };
  std::vector<MapElement> mapInputElements, mapOutputElements;
  std::string otherMapKeys; // a JSON object of the root keys that are not ours
};

#endif
