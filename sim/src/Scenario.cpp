// The scenarios' names on the command line. Plain C++, so that the Windows test
// programs' remote boards share them with the simulator.
#include "pyl71sim/SimBoard.h"

namespace pyl71sim {

bool parseScenario(const std::string& name, Scenario& out) {
    if (name == "idle")
        out = Scenario::Idle;
    else if (name == "network")
        out = Scenario::Network;
    else if (name == "busy")
        out = Scenario::Busy;
    else
        return false;
    return true;
}

const char* scenarioName(Scenario s) {
    switch (s) {
        case Scenario::Idle: return "idle";
        case Scenario::Network: return "network";
        case Scenario::Busy: return "busy";
    }
    return "?";
}

}  // namespace pyl71sim
