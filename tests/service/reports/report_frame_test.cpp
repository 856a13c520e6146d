#include "reportfixture.h"
