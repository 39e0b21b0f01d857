#ifndef VESKO_PRIVATENETWORK_HXX
#define VESKO_PRIVATENETWORK_HXX

#include <fstream>
#include <string>

// True inside a network namespace whose only interface is the loopback (scripts/netns.sh):
// there a Link session's packets cannot leave the machine. Whatever joins a session checks
// it first.
inline bool insidePrivateNetwork()
{
  std::ifstream in("/proc/net/dev");
  std::string line;
  int interfaces = 0;
  bool lo = false;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    interfaces++;
    lo |= line.find("lo:") != std::string::npos;
  }
  return lo && interfaces == 1;
}

#endif
