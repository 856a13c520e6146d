// The program's entry: start-up gates, role, the application object, the
// database check, the role's body and the end step; and the service body.
#pragma once

// The whole run of the executable; the process exit status, 0 or 1.
int qvtoolsMain(int argc, char** argv);

// The resident service's body, run on the process's application object.
void startOnLinuxAsService();
