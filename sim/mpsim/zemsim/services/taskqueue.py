"""The expanded read of a collection. The update task queue
("/redfish/v1/UpdateService/UpdateTaskQueue/") and the component repository
("/redfish/v1/UpdateService/ComponentRepository/") are plain resources a test
plants, with "Members" and "Members@odata.count", and their entries; a GET of
any planted collection whose URI holds "$expand=." answers it with each member
that names a planted resource by "@odata.id" replaced by that resource. A
member naming nothing planted, and a member that is no object, stay as they
are."""
import copy

from . import redfish


@redfish.handler("GET", r"^/redfish/v1/.+/$")
def expanded_collection(ctx, request, match):
    if "$expand=." not in request.uri:
        return None
    resources = ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})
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
