/*
 * Default for units that do not override process: it only warns.
 */
#include "audioprocessor.hxx"

#include "eventqueue.hxx"

void AudioProcessor::process(unsigned int, Buffers*)
{
  dspWarn("AudioProcessor::process() not derived");
}
