#include "controllerfile.hxx"

#include "genericmidi.hxx"
#include "controllermap.hxx"
#include "dialog.hxx"
#include "diskwriter.hxx"
#include "logger.hxx"
#include "preferences.hxx"

int writeControllerFile(DiskWriter& writer, Controller* c, const MapTexts& texts)
{
  if (!c) {
    VESKO_ERROR("%s", "writeControllerFile: no controller");
    return 2;
  }
  VESKO_DEBUG("writeControllerFile: controller %i", c->getID());
  GenericMIDI* g = dynamic_cast<GenericMIDI*>(c);
  if (!g) {
    VESKO_WARN("Invalid Controller pointer: cannot write %s as is not a GenericMIDI controller!",
               c->getName());
    return 2;
  }

  // Everything needed is taken from the controller before the question below: the dialog
  // runs the interface's loop, in which the engine may hand this controller back to be
  // destroyed. The copy of the bindings is safe while the engine learns or removes.
  const std::string controllerName = g->getName();

  VESKO_DEBUG("%s", "Creating JSON for .ctlr file...");
  const std::string text = g->mapText(texts);

  using MapWrite = DiskWriter::MapWrite;
  switch (writer.writeControllerMap(controllerName, text, false)) {
  case MapWrite::Written: return 0;
  case MapWrite::Exists: break;
  default: return 2;
  }

  std::string stem = controllerName;
  const int choice = dialog::choice("Controller exists, action?", "Cancel", "Rename", "Overwrite");
  if (choice == 1) {
    const char* entered = dialog::input("New name for .ctlr file:");
    if (!entered || !*entered) {
      VESKO_NOTE("%s", "No name entered for .ctlr file, canceling!");
      return 2;
    }
    if (!usableMapStem(entered)) {
      VESKO_ERROR("\"%s\" cannot be a file name: .ctlr file not written", entered);
      return 2;
    }
    stem = entered;
    VESKO_NOTE("New .ctlr filename %s", (veskoControllersDir() + stem + ".ctlr").c_str());
  } else if (choice != 2) {
    return 0; // "Cancel": the old file stays as it was
  }
  return writer.writeControllerMap(stem, text, true) == MapWrite::Written ? 0 : 2;
}
