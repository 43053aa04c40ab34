/*
 * Gives tests the console text to compare the program's output with. The two constants are
 * literals written out by hand, so a change to the program's help text has to be made here as
 * well. The printed form of a source comes instead from the program's own printConfig and follows
 * its format by itself. The address block depends on the machine it is printed on, so it is
 * matched as a pattern. A test of a normal start puts these together in the order of printing: the
 * source first, then the address block.
 */
#pragma once
// What the program prints: its help, a source as it prints it, the block with the map's address.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "config/print_config.h"

namespace tarvelo {

// Tests compare this with the whole output for equality, so each space, the blank first line and
// the blank last line count. It stands alone for a start with --no-gui and no source; --help
// prints kOptions after it.
inline const std::string kHelp =
    "\n"
    "Add serial port name as one argument for serial connection.\n"
    "Default baudrate is 115200 but it can be changed with -b option.\n"
    "   ./TARVELO_V2.exe COM3\n"
    "   ./TARVELO_V2.exe COM3 -b 3000000\n"
    "\n"
    "Add IP and port as two arguments for TCP connection.\n"
    "   ./TARVELO_V2.exe 192.168.1.10 2000\n"
    "\n"
    "Add .yaml or .yml file name with connection configuration as one argument.\n"
    "For mqtt connection.\n"
    "   ./TARVELO_V2.exe config.yaml\n"
    "\n"
    "The map is served on port 8001; add --port to use another one.\n"
    "   ./TARVELO_V2.exe config.yaml --port 8002\n"
    "\n"
    "Every decoded frame is printed in this console only with --console-traffic\n"
    "(or \"Traffic in console\" in the map menu on this computer).\n"
    "   ./TARVELO_V2.exe config.yaml --console-traffic\n"
    "\n"
    "The sources start at the first page request; --start-sources starts them at once\n"
    "(for a service that records and alerts with no page open).\n"
    "   ./TARVELO_V2.exe config.yaml --no-gui --start-sources\n"
    "\n"
    "Every received line is appended to a file with --record, which is renamed to FILE.1\n"
    "at 100 MB or at the size that --record-max-mb gives.\n"
    "   ./TARVELO_V2.exe config.yaml --record lines.txt --record-max-mb 50\n"
    "\n"
    "Objects and their tracks take at most 256 MB; --store-memory-mb sets another budget\n"
    "(or store_memory_mb in the configuration file). Beyond it the oldest track points go.\n"
    "   ./TARVELO_V2.exe config.yaml --store-memory-mb 128\n"
    "\n"
    "The map draws its own tiles with --tiles (or tiles in the configuration file): a URL\n"
    "template with {z}, {x} and {y}, a folder of z/x/y.png files or an MBTiles file.\n"
    "Without any tiles it still draws land, coasts and borders.\n"
    "   ./TARVELO_V2.exe config.yaml --tiles /srv/maps/region.mbtiles\n"
    "\n";

// What "--help" prints after kHelp.
inline const std::string kOptions =
    "Options may stand anywhere on the line:\n"
    "   --port N, --port=N    serve the map on port N (1 to 65535) instead of 8001\n"
    "   --console-traffic     print every decoded frame in this console as well\n"
    "   --no-gui              never open the window; without a source, print the help text\n"
    "   --start-sources       connect to the sources at once, not at the first page request\n"
    "   --record FILE, --record=FILE\n"
    "                         append every received line to FILE\n"
    "   --record-max-mb N     with --record: start a new file at N MB instead of 100 MB\n"
    "   --record-keep N       with --record: keep N full files (FILE.1 ... FILE.N) instead of 1\n"
    "   --store-memory-mb N   objects and their tracks take at most N MB instead of 256 MB\n"
    "   --tiles X             base map tiles: a URL template, a z/x/y folder or an MBTiles file\n"
    "   --aircraft-db FILE    registration, type and operator of each aircraft from a CSV file\n"
    "   --state-dir DIR       keep the objects, tracks and coverage across restarts in DIR\n"
    "   -h, --help            print this help and end\n"
    "   --version             print the version and end\n"
    "\n"
    "Without a source the launcher window opens.\n"
    "\n"
    "Exit status: 0 after this help, the version or when the server stops; 2 for an\n"
    "unknown option or a missing or invalid option value; 1 for a configuration file,\n"
    "port, baud rate, tiles setting or aircraft database that cannot be used.\n"
    "\n";

// Calls printConfig on a string stream, so a test that expects this text in front of an address
// block or an error need not know its layout.
inline std::string printed(const SourceConfiguration& c) {
    std::ostringstream s;
    printConfig(c, s);
    return s.str();
}

// The address block: the loopback line always, the LAN line when the machine has one.
inline ::testing::AssertionResult isAddressBlock(const std::string& text, int port) {
    std::regex block(
        "\nOpen http://127\\.0\\.0\\.1:" + std::to_string(port) +
        " in your browser\\.\n"
        "(Also reachable from other computers on your network at http://\\d+\\.\\d+\\.\\d+\\.\\d+:" +
        std::to_string(port) + "\n)?\n");
    // The whole text has to match, not a part of it, so a caller first cuts off what was printed
    // before the block. The failure carries the text, which a bare false would not show.
    if (std::regex_match(text, block)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the address block for port " << port << ":\n" << text;
}

}  // namespace tarvelo
