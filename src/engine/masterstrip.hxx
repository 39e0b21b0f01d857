#ifndef VESKO_MASTERSTRIP_HXX
#define VESKO_MASTERSTRIP_HXX

// The master strip's targets: what records and bindings last set. The engine's mix smooths
// its own gains toward them sample by sample and reads these fields directly. JACK thread.
struct MasterStrip {
  void masterVolume(float v) { masterVol = v; }
  void returnVolume(float v) { returnVol = v; }
  // Kept as a gain, twice the control.
  void inputVolume(float v) { inputVol = v * 2.f; }
  // place: an InputPlace. A place with no level (or no switch) changes nothing.
  void inputTo(int place, float value);
  void inputToActive(int place, bool active);

  float getInputVolume() const { return inputVol; }
  float getMasterVolume() const { return masterVol; }
  float getReturnVolume() const { return returnVol; }
  float getInputTo(int place) const;
  bool getInputToActive(int place) const;

  float inputVol = 1.f;
  float masterVol = 0.75f;
  float returnVol = 1.f;
  float inputToMixVol = 0.f;
  float inputToSendVol = 0.f;
  float inputToXSideVol = 0.f;
  bool inputToKey = false;
  bool inputToMix = false;
  bool inputToSend = false;
};

#endif
