"""The expanded read of a collection and the timelines of the update task
queue's entries.

The update task queue ("/redfish/v1/UpdateService/UpdateTaskQueue/") and the
component repository ("/redfish/v1/UpdateService/ComponentRepository/") are
plain resources a test plants, with "Members" and "Members@odata.count", and
their entries; a GET of any planted collection whose URI holds "$expand=."
answers it with each member that names a planted resource by "@odata.id"
replaced by that resource. A member naming nothing planted, and a member that
is no object, stay as they are.

An entry's timeline stands for the agent that carries the entry out:
"taskQueue.timelines" maps an entry's URI to a list of steps, each
{"after": N, ...}: once N GETs of that URI have been answered, the step's
other members are merged into the entry (say "State": "Complete" and a
"Result"), or, with "gone": true, the entry is removed (kept aside), or, with
"back": true, what was removed comes back. Steps are taken in list order and
leave the list when taken. "taskQueue.gets" counts the GETs of each entry URI
(in lower case, with a trailing "/"), answered or not."""
import copy

from . import redfish
from ..state import add_defaults

QUEUE = "/redfish/v1/UpdateService/UpdateTaskQueue/"

add_defaults({"taskQueue": {"timelines": {}, "gets": {}, "removed": {}}})


def _resources(ctx):
    return ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})


@redfish.handler("GET", r"^/redfish/v1/.+/$")
def expanded_collection(ctx, request, match):
    if "$expand=." not in request.uri:
        return None
    resources = _resources(ctx)
    key = redfish.find_key(resources, request.path)
    if key is None or not isinstance(resources[key], dict) or not isinstance(resources[key].get("Members"), list):
        return None
    collection = copy.deepcopy(resources[key])
    members = []
    for member in collection["Members"]:
        entry = redfish.find_key(resources, member.get("@odata.id", "")) if isinstance(member, dict) else None
        members.append(copy.deepcopy(resources[entry]) if entry else member)
    collection["Members"] = members
    return redfish.Response(200, collection, [("ETag", redfish.etag_of(collection))])


def _take_steps(ctx, uri, answered):
    """The steps of the entry's timeline that are due after that many GETs."""
    queue = ctx.processor.data.setdefault("taskQueue", {})
    timelines = queue.setdefault("timelines", {})
    name = redfish.find_key(timelines, uri)
    if name is None:
        return
    steps = timelines[name]
    resources = _resources(ctx)
    removed = queue.setdefault("removed", {})
    while steps and isinstance(steps[0], dict) and int(steps[0].get("after", 0)) <= answered:
        step = steps.pop(0)
        key = redfish.find_key(resources, uri)
        if step.get("gone"):
            if key is not None:
                removed[uri] = {"key": key, "entry": resources.pop(key)}
        elif step.get("back"):
            kept = removed.pop(uri, None)
            if kept is not None:
                resources[kept["key"]] = kept["entry"]
        elif key is not None:
            redfish.merge_patch(resources[key], {k: v for k, v in step.items() if k != "after"})


@redfish.handler("GET", r"^/redfish/v1/UpdateService/UpdateTaskQueue/[^/]+/$")
def entry(ctx, request, match):
    uri = redfish.normalize(request.path).lower()
    gets = ctx.processor.data.setdefault("taskQueue", {}).setdefault("gets", {})
    answered = int(gets.get(uri, 0))
    _take_steps(ctx, uri, answered)
    gets[uri] = answered + 1
    return None
