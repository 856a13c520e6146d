"""The registry and schema stores: a PUT of a gzip-compressed JSON document
to a URI under "/redfish/v1/registrystore/" or "/redfish/v1/schemastore/"
creates the resource (201) or replaces it (200); GET reads it back as any
resource. A PUT there without "Content-Encoding: gzip" is refused with 415."""
from . import redfish

STORES = r"^/redfish/v1/(registrystore|schemastore)/.+/$"


@redfish.handler("PUT", STORES)
def put_document(ctx, request, match):
    if not redfish.is_gzip(request):
        return redfish.error(415, "Base.1.4.UnsupportedMediaType", "The store takes gzip-compressed JSON.")
    value, failure = redfish.json_body(request)
    if failure:
        return failure
    resources = ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})
    key = redfish.find_key(resources, request.path)
    created = key is None
    resources[request.path if created else key] = value
    return redfish.success(201 if created else 200, [("ETag", redfish.etag_of(value))])
