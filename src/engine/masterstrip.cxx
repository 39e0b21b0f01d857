/*
 * Sets and reads the strip's input routing by InputPlace: SEND and MIX each have a level and a
 * switch, SIDECHAIN_XFADE only a level, SIDECHAIN_KEY only a switch.
 */
#include "masterstrip.hxx"

#include "event.hxx"

void MasterStrip::inputTo(int place, float value)
{
  switch (place) {
  case INPUT_TO_SEND: inputToSendVol = value; break;
  case INPUT_TO_MIX: inputToMixVol = value; break;
  case INPUT_TO_SIDECHAIN_XFADE: inputToXSideVol = value; break;
  default: break;
  }
}

void MasterStrip::inputToActive(int place, bool active)
{
  switch (place) {
  case INPUT_TO_SEND: inputToSend = active; break;
  case INPUT_TO_MIX: inputToMix = active; break;
  case INPUT_TO_SIDECHAIN_KEY: inputToKey = active; break;
  default: break;
  }
}

// A place with no level, such as INPUT_TO_SIDECHAIN_KEY, reads as 0.
float MasterStrip::getInputTo(int place) const
{
  switch (place) {
  case INPUT_TO_SEND: return inputToSendVol;
  case INPUT_TO_MIX: return inputToMixVol;
  case INPUT_TO_SIDECHAIN_XFADE: return inputToXSideVol;
  default: return 0.f;
  }
}

// Likewise, a place with no switch reads as false.
bool MasterStrip::getInputToActive(int place) const
{
  switch (place) {
  case INPUT_TO_SEND: return inputToSend;
  case INPUT_TO_MIX: return inputToMix;
  case INPUT_TO_SIDECHAIN_KEY: return inputToKey;
  default: return false;
  }
}
