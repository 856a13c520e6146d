// The program's entry: start-up gates, role, the application object, the
// database check, the role's body and the end step; and the service body.
#pragma once

// The whole run of the executable; the process exit status, 0 or 1.
int qvtoolsMain(int argc, char** argv);

// The resident service's body on the process's application object: the
// polling loop until SIGTERM or SIGUSR1, the pid file and ServiceState.
// False when the service could not start (no pid file written).
bool startOnLinuxAsService();
