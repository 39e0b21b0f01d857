#ifndef VESKO_WIDGETS_CLIPSELECTOR_HXX
#define VESKO_WIDGETS_CLIPSELECTOR_HXX

#include <functional>
#include <string>

#include <FL/Fl_Button.H>

#include "config.hxx"
#include "layer.hxx"

namespace Tovk
{

// A clip's name as its cell shows it in `width`: without a sound file's extension, and when
// still too wide, cut at the end with an ellipsis. measure gives a text's width.
std::string fitName(const std::string& name, double width,
                    const std::function<double(const std::string&)>& measure);

// One clip slot as the column shows it: its state (0 Empty, 1 Playing, 2 Play queued,
// 3 Stopped, 4 Stop queued, 5 Recording, 6 Record queued, 7 Overdubbing, 8 Overdub
// queued) and its name.
struct ClipCell
{
  int state = 0;
  std::string name;
  int beats = 0; // the clip's length, marked in its menu; 0 when not known
  // Layers the clip can take back and bring back: its menu greys Undo and Redo at 0.
  int undo = 0;
  int redo = 0;
};

// The column of ten clip cells of a strip. In a track strip a left click sends the grid
// press of that clip and a right click opens the clip menu; in the master strip (master
// mode) the cells are scenes: a left click launches the scene, a right click renames it.
// It only shows what it is told. Interface thread only.
class ClipSelector : public Fl_Button
{
public:
  ClipSelector(int x, int y, int w, int h, const char* label, bool master);
  ~ClipSelector() override;

  void draw() override;
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

  void setID(int id) { ID = id; }
  int getID() const { return ID; }

  // What the column's menus ask of its owner; the track is the column's id. A rename left
  // unset only changes what the cell shows; Load and Save left unset do nothing.
  struct Actions
  {
    std::function<void(int scene, const std::string& name)> renameScene;
    std::function<void(int track, int scene, const std::string& name)> renameClip;
    std::function<void(int track, int scene)> loadSample;
    // The file to save a clip to; "" when the user cancelled.
    std::function<std::string()> chooseSaveFile;
    std::function<void(int track, int scene, const std::string& path)> saveClip;
  };
  void setActions(const Actions& a) { actions = a; }

  // scene must be 0..9; others are ignored.
  void setState(int scene, int state);
  int getState(int scene) const;
  // Compared thirty times a second: no copy.
  const std::string& getClipName(int scene) const;
  void setClipName(int scene, const std::string& name);
  // The clip's length in beats, for its menu; scene must be 0..9.
  void setBeats(int scene, int beats);
  int getBeats(int scene) const;
  // How many layers the clip can undo and redo, for its menu; scene must be 0..9.
  void setLayers(int scene, int undo, int redo);
  // Marks the selected cell; -1 removes the mark.
  void setSpecial(int scene);
  int getSpecial() const { return special; }
  bool isMaster() const { return master; }

  // The cell under window y (pushes below the tenth cell select the last one).
  int cellAt(int y) const;

  int X, Y, W, H;

private:
  // Both false when the push is to be left unconsumed: nothing chosen, or an overwrite
  // declined.
  bool clipMenu(int cell);
  bool saveClip(int cell);
  // The tooltip of the cell under the pointer: what it holds and what the buttons do. Two
  // buffers in turn, as the toolkit's tooltip window keeps pointing at the text it shows.
  void showCellTip(int cell);
  char tipText[2][96] = {};
  int tipShown = 0;

  int ID = -1;
  Actions actions;
  ClipCell clips[NSCENES];
  int special = -1;
  bool master;
  bool mouseOver = false;
  bool pressedLook = false;
  Layer picture;
};

} // namespace Tovk

#endif
