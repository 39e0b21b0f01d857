// A controller map file: any bytes.
#include <cjson/cJSON.h>

#include "genericmidi.hxx"
#include "fuzz_support.hxx"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  fuzzSetUp();
  const std::string path = fuzzDir() + "/fuzz.ctlr";
  writeBytes(path, data, size);
  GenericMIDI c(MidiPortList::noEngine(), GenericMIDI::MapFile{path});
  // Feedback walks every output binding the map made; without ports nothing is written.
  c.setSceneState(0, 0, 1, 4);
  c.launchScene(0);
  (void)c.getInputBindings();
  // The map as a save would write it, with whatever the file held that was not used.
  cJSON_Delete(c.mapJson(c.getName(), c.getAuthor(), c.getLink()));
  return 0;
}
