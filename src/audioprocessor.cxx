/*
 * The base process() ignores both arguments and only calls dspWarn.
 */
#include "audioprocessor.hxx"

#include "eventhandler.hxx"

void AudioProcessor::process(unsigned int, Buffers*)
{
  dspWarn("AudioProcessor::process() not derived");
}
