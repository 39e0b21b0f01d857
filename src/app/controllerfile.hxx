#ifndef VESKO_CONTROLLERFILE_HXX
#define VESKO_CONTROLLERFILE_HXX

class Controller;
class DiskWriter;
struct MapTexts;

// Interface thread: writes a generic MIDI controller's map as controllers/<its name>.ctlr
// with the texts given, through the writer; asks the user before replacing a file (cancel,
// rename or overwrite). 0 when written or when the user chose "Cancel"; 2 when refused,
// when the rename was cancelled, or when writing failed.
int writeControllerFile(DiskWriter& writer, Controller* c, const MapTexts& texts);

#endif
