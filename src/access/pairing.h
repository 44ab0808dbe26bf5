// The pairing routes: the pairing link "/pair", and "/api/pairing" and
// "/api/pairing/reset" for the controller's Access panel.
//
// The handlers hold references to the gate and the key store made at start;
// requests run concurrently. "/api/pairing/reset" writes the key file: its
// route blocks.
#pragma once

#include <string>
#include <string_view>

#include "access/gate.h"
#include "access/key_store.h"
#include "http/message.h"

namespace tarv::access {

// Where a pairing link may send a device: `to` when it is a path of the
// controller or the overlay page ("/controller/...", "/overlay/...", of
// printable characters without a backslash), otherwise "/controller/".
std::string PairingTarget(std::string_view to);

// GET or HEAD "/pair?key=<key>&to=<path>": with the current key, sets the
// pairing cookie (HttpOnly, SameSite=Strict, for a year) and answers 303 to
// PairingTarget(to). A wrong or replaced key gets 401 with how to pair, a
// device held back for wrong keys 429; other methods 405.
http::Handler HandlePair(Gate& gate);

// GET "/api/pairing", for this machine only (403 for every other device):
// {"controller":<pairing link of the controller>,"key":<key>,
//  "overlay":<pairing link of the overlay>}, the links on the LAN address
// of the access information.
http::Handler HandlePairing(Gate& gate, KeyStore& keys, int serverPort);

// POST "/api/pairing/reset", for this machine only: replaces the key, closes
// the WebSockets opened with the old one and answers as "/api/pairing" does
// with the new key.
http::Handler HandlePairingReset(Gate& gate, KeyStore& keys, int serverPort);

}  // namespace tarv::access
