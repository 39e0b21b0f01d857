/*
 * Default names are numbered from 1, so track 0 shows "Track 1"; expectReset marks each clip whose
 * state is nonzero.
 */
#include "guistate.hxx"

GuiState::GuiState()
{
  for (int t = 0; t < NTRACKS; t++)
    tracks[t].name = "Track " + std::to_string(t + 1);
  for (int s = 0; s < NSCENES; s++)
    master.sceneNames[s] = "Scene " + std::to_string(s + 1);
}

void GuiState::expectReset()
{
  for (GuiTrackState& t : tracks)
    for (int s = 0; s < NSCENES; s++)
      t.resetPending[s] = t.clipStates[s] != 0;
}
