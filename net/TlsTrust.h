#pragma once
#include <curl/curl.h>

#include <string>

#include "common/NetLogin.h"

namespace qse::net {

// What the TLS layer of one request knows about client certificates: the one
// to present, the server it was chosen for, and whether the server asked for
// one that we did not have.
struct ClientCertState {
    ClientCertificate chosen;  // empty: none chosen
    std::string chosenFor;     // origin ("scheme://host:port") of the server that asked for it
    bool present = false;      // this round goes to that server: the handshake may present it
    bool mayAsk = false;       // stop the handshake so that a login step can choose
    bool requested = false;    // set by the handshake
};

// Sets the trusted roots (the folder of trusted roots and the system trust
// store from the settings, see LoadTrustedRoots) and the client-certificate callback on a
// handle. The state must outlive every transfer of the handle.
void ConfigureTls(CURL* handle, ClientCertState* state);

}  // namespace qse::net
