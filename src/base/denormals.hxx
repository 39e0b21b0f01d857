#ifndef VESKO_DENORMALS_HXX
#define VESKO_DENORMALS_HXX

// Sets the calling thread's floating-point unit to flush denormal results (and, where the
// unit has the switch, denormal inputs) to zero: a decaying tail of denormals costs
// hundreds of cycles a sample. Threads made afterwards by this one inherit the setting.
// Does nothing on an architecture it does not know.
void flushDenormalsToZero();

#endif
