"""The update task queue's expanded read. The queue is a plain resource at
"/redfish/v1/UpdateService/UpdateTaskQueue/" (a test plants it, with
"Members" and "Members@odata.count", and its entries each with a "State");
a GET of it whose URI holds "$expand=." answers the queue with each member
that names an entry by "@odata.id" replaced by that entry."""
import copy

from . import redfish


@redfish.handler("GET", r"^/redfish/v1/UpdateService/UpdateTaskQueue/$")
def expanded_queue(ctx, request, match):
    if "$expand=." not in request.uri:
        return None
    resources = ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})
    key = redfish.find_key(resources, request.path)
    if key is None:
        return None
    queue = copy.deepcopy(resources[key])
    members = []
    for member in queue.get("Members", []) or []:
        entry = redfish.find_key(resources, member.get("@odata.id", "")) if isinstance(member, dict) else None
        members.append(copy.deepcopy(resources[entry]) if entry else member)
    queue["Members"] = members
    return redfish.Response(200, queue, [("ETag", redfish.etag_of(queue))])
