#include "port_identity.h"

#include <climits>
#include <cstdlib>
#include <fstream>

namespace many {

std::string RealPath(const std::string& port) {
    char resolved[PATH_MAX];
    return realpath(port.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

std::string AdapterSerial(const std::string& real_path, const std::string& sys) {
    const size_t slash = real_path.rfind('/');
    if (real_path.compare(0, 5, "/dev/") != 0 || slash == std::string::npos) return "";
    const std::string device = RealPath(sys + "/class/tty/" + real_path.substr(slash + 1) + "/device");
    const std::string devices = RealPath(sys + "/devices");
    if (device.empty() || devices.empty()) return "";
    // The tty's device is the adapter's interface (or a port below it); the
    // serial number belongs to the USB device a level or two up.
    std::string at = device;
    for (int up = 0; up < 4 && at.size() > devices.size() && at.compare(0, devices.size(), devices) == 0; ++up) {
        std::ifstream in(at + "/serial");
        std::string serial;
        if (in && std::getline(in, serial)) {
            while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\r')) serial.pop_back();
            if (!serial.empty()) return serial;
        }
        at = at.substr(0, at.rfind('/'));
    }
    return "";
}

}  // namespace many
