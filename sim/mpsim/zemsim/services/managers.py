"""The management processor's own resources: the managers collection with
virtual media, the clock, the certificate-authentication settings and the
service root's external managers ("Oem"/"Zorvex"/"Manager", each entry may
name an "ExternalManager").

A virtual-media device holds "MediaTypes", "Inserted" and "Image". A PATCH
with an "Image" text inserts that image, one with "Image" null ejects; a
device whose "busy" is true refuses with 400 and "Maximum number of
connections are already established". GET of "/redfish/v1/Managers/1/DateTime/"
answers "processor.dateTime" when it is set, else the UTC clock.

A device that holds "host" also changes the host's view of its CD-ROM
devices on insert and eject, or mounts and unmounts a floppy image (see
hostmedia)."""
import datetime

from . import hostmedia, redfish
from ..state import add_defaults

MANAGER = "/redfish/v1/Managers/1/"
MEDIA = MANAGER + "VirtualMedia/"
BUSY_TEXT = "Maximum number of connections are already established"


def _device(number, types):
    return {"@odata.id": MEDIA + "%d/" % number, "Id": str(number), "MediaTypes": types,
            "Inserted": False, "Image": None, "busy": False}


add_defaults({"redfish": {"resources": {
    "/redfish/v1/": {
        "Managers": {"@odata.id": "/redfish/v1/Managers/"},
        "Oem": {"Zorvex": {"Manager": [{"ManagerType": "Zem 5"}]}},
    },
    "/redfish/v1/Managers/": {
        "@odata.id": "/redfish/v1/Managers/", "Name": "Manager Collection",
        "Members": [{"@odata.id": MANAGER}], "Members@odata.count": 1,
    },
    MANAGER: {
        "@odata.id": MANAGER, "@odata.type": "#Manager.v1_5_0.Manager", "Id": "1",
        "VirtualMedia": {"@odata.id": MEDIA},
    },
    MEDIA: {
        "@odata.id": MEDIA, "Name": "Virtual Media Services",
        "Members": [{"@odata.id": MEDIA + "1/"}, {"@odata.id": MEDIA + "2/"}], "Members@odata.count": 2,
    },
    MEDIA + "1/": _device(1, ["Floppy", "USBStick"]),
    MEDIA + "2/": _device(2, ["CD", "DVD"]),
    MANAGER + "SecurityService/CertificateAuthentication/": {
        "@odata.id": MANAGER + "SecurityService/CertificateAuthentication/",
        "CertificateLoginEnabled": False, "StrictCACModeEnabled": False,
    },
}}})


def _resources(ctx):
    return ctx.processor.data.setdefault("redfish", {}).setdefault("resources", {})


@redfish.handler("GET", r"^/redfish/v1/Managers/1/DateTime/$")
def date_time(ctx, request, match):
    now = ctx.processor.data.get("processor", {}).get("dateTime")
    if not now:
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return redfish.Response(200, {"@odata.id": "/redfish/v1/Managers/1/DateTime/", "DateTime": now})


@redfish.handler("PATCH", r"^/redfish/v1/Managers/[^/]+/VirtualMedia/[^/]+/$")
def virtual_media(ctx, request, match):
    resources = _resources(ctx)
    key = redfish.find_key(resources, request.path)
    if key is None:
        return None
    value, failure = redfish.json_body(request)
    if failure:
        return failure
    device = resources[key]
    if not isinstance(value, dict) or "Image" not in value:
        return None
    if device.get("busy"):
        return redfish.error(400, "Base.1.4.GeneralError", BUSY_TEXT)
    image = value["Image"]
    if image is not None and not isinstance(image, str):
        return redfish.error(400, "Base.1.4.PropertyValueTypeError", "Image is a text or null.")
    host = device.get("host")
    if isinstance(host, dict) and "floppyAt" in host:
        if image is not None:
            hostmedia.insert_floppy(host, image)
        else:
            hostmedia.eject_floppy(host)
    elif isinstance(host, dict):
        if image is not None:
            hostmedia.insert(host)
        else:
            hostmedia.eject(host)
    redfish.merge_patch(device, value)
    device["Inserted"] = image is not None
    return redfish.success(200, [("ETag", redfish.etag_of(device))])
