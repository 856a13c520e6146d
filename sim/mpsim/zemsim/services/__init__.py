"""The simulated processor's services, one module each; importing this
package registers every handler with the dispatcher."""
from . import chan, status  # noqa: F401
from . import flightrec  # noqa: F401
from . import blob, bloblist, queries, repository  # noqa: F401
from . import security  # noqa: F401
from . import stores  # noqa: F401
from . import managers, providers, taskqueue  # noqa: F401
