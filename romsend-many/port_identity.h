// Which device a port is, for the report: its real path, and the serial
// number of its USB adapter where the system shows one, so that a record
// names the board's cable even when the ports were given by number.
#pragma once

#include <string>

namespace many {

// realpath of `port`, or empty when it does not resolve.
std::string RealPath(const std::string& port);

// The serial number sysfs shows for the USB device that carries the tty
// `real_path` (/dev/ttyUSB0: /sys/class/tty/ttyUSB0/device, then up to
// the USB device's "serial"); empty when there is none (a pseudo-terminal,
// an on-board UART, an adapter without one). `sys` is the sysfs root.
std::string AdapterSerial(const std::string& real_path, const std::string& sys = "/sys");

}  // namespace many
