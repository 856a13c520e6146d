"""Providers of namespaces. A POST to "/redfish/v1/Providers/" adds a
provider (the description as posted; its "Resources" name the pages it
serves by "href", the tool's ending in "/qvkiv/" with its "Type"). The tool's
pages under "/redfish/v1/systems/1/qvkiv/" exist only while a provider
serves that href: 404 without one, 204 for a page not written yet, which a
PUT (or a PATCH) creates. The root page reads with the provider's "Type" as
its "@odata.type" unless it holds one of its own (the ETag stays that of the
page as written). Deleting the provider removes its pages. The console's
pages and the update task queue are plain resources (state data)."""
from . import redfish
from ..state import add_defaults

PROVIDERS = "/redfish/v1/Providers/"
TOOL_ROOT = "/redfish/v1/systems/1/qvkiv/"

add_defaults({"redfish": {"resources": {
    PROVIDERS: {"@odata.id": PROVIDERS, "Name": "Providers", "Members": [], "Members@odata.count": 0},
}}})


def _resources(ctx):
    return ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})


def _tool_resource(resources):
    """The entry of "Resources" of the first provider that serves the tool's
    root, or None."""
    collection = resources.get(redfish.find_key(resources, PROVIDERS) or PROVIDERS, {})
    for member in collection.get("Members", []):
        key = redfish.find_key(resources, member.get("@odata.id", ""))
        provider = resources.get(key, {}) if key else {}
        for entry in provider.get("Resources", []) or []:
            href = entry.get("href", "") if isinstance(entry, dict) else ""
            if redfish.normalize(href).lower() == TOOL_ROOT:
                return entry
    return None


def _serves_tool(resources):
    return _tool_resource(resources) is not None


@redfish.handler("GET", r"^/redfish/v1/systems/1/qvkiv/")
@redfish.handler("PUT", r"^/redfish/v1/systems/1/qvkiv/")
@redfish.handler("PATCH", r"^/redfish/v1/systems/1/qvkiv/")
@redfish.handler("DELETE", r"^/redfish/v1/systems/1/qvkiv/")
def tool_page(ctx, request, match):
    resources = _resources(ctx)
    if not _serves_tool(resources):
        return redfish.error(404, "Base.1.4.ResourceMissingAtURI", "No provider serves %s." % request.path)
    method = request.method.upper()
    key = redfish.find_key(resources, request.path)
    if key is not None:
        page = resources[key]
        kind = _tool_resource(resources).get("Type")
        if method == "GET" and redfish.normalize(key).lower() == TOOL_ROOT and kind and \
                isinstance(page, dict) and "@odata.type" not in page:
            shown = dict(page)
            shown["@odata.type"] = kind
            return redfish.Response(200, shown, [("ETag", redfish.etag_of(page))])
        return None
    if method == "GET":
        return redfish.Response(204)
    if method in ("PUT", "PATCH"):
        value, failure = redfish.json_body(request)
        if failure:
            return failure
        if not isinstance(value, dict):
            return redfish.error(400, "Base.1.4.MalformedJSON", "The body must be a JSON object.")
        resources[request.path.lower()] = value
        return redfish.success(201, [("ETag", redfish.etag_of(value))])
    return None


@redfish.handler("DELETE", r"^/redfish/v1/Providers/[^/]+/$")
def delete_provider(ctx, request, match):
    response = redfish.resources_behaviour(ctx, request)
    resources = _resources(ctx)
    if response.status == 200 and not _serves_tool(resources):
        for key in [k for k in resources if redfish.normalize(k).lower().startswith(TOOL_ROOT)]:
            del resources[key]
    return response
