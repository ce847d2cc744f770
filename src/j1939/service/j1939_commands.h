#pragma once
// The console commands of the J1939 service, registered in the service's own registry, so they
// exist while it is the active service of its domain:
//
//   j1939                                 hands the service on as type j1939
//   j1939 request <da> <pgn> [-p <pri>]   requests a parameter group and prints the answer, or
//                                         "[red]Timeout waiting for PGN <pgn> from <da>" after 0.5 s
namespace corvel::j1939 {

class J1939;

void register_j1939_commands(J1939& service);

}  // namespace corvel::j1939
