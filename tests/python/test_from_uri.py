"""`IOBase.from_uri`: file and S3 URIs resolved by the core, bound on the
pyarrow file system they name, with credentials only ever shown masked."""
import io
import logging

import pyarrow.fs as pafs
import pytest

import tessmar._native as native


def test_a_file_uri_binds_the_local_file_system(tmp_path):
    target = tmp_path / "a b.bin"
    handle = native.IOBase.from_uri(target.as_uri(), options={"region": "ignored"})
    assert isinstance(handle, native.FsPath)
    assert isinstance(handle.filesystem, pafs.LocalFileSystem)
    assert handle.path == str(target)
    handle.write_bytes(b"through the binding")
    assert target.read_bytes() == b"through the binding"
    assert native.IOBase.from_uri(target.as_uri()).read_bytes() == b"through the binding"


@pytest.mark.parametrize(
    "uri",
    [
        "s3://bucket/a/b.csv?region=eu-west-1",
        "s3://bucket?region=us-east-2&scheme=http",
        "s3://bucket/k?region=eu-west-1&endpoint_override=localhost:9000",
    ],
)
def test_s3_file_systems_match_pyarrows_own_reading(uri):
    ours = native.IOBase.from_uri(uri)
    theirs, path = pafs.FileSystem.from_uri(uri)
    assert isinstance(ours.filesystem, pafs.S3FileSystem)
    assert ours.filesystem.region == theirs.region
    assert ours.filesystem.equals(theirs)
    assert ours.path == path


def test_s3_settings_from_the_uri_and_the_options():
    handle = native.IOBase.from_uri(
        "s3://AKIAEXAMPLE:wJalr%2FSECRET@bucket/k?region=eu-west-1",
        options={"Anonymous": False, "force_path_style": True},
    )
    assert handle.path == "bucket/k"
    assert handle.bound_uri == "s3://AKIAEXAMPLE:wJalr%2FSECRET@bucket/k?region=eu-west-1"
    assert handle.masked_uri == "s3://***@bucket/k?region=eu-west-1"
    for shown in (str(handle), repr(handle)):
        assert "SECRET" not in shown and "AKIAEXAMPLE" not in shown
    anonymous = native.IOBase.from_uri("s3://bucket/k?region=eu-west-1", options={"anonymous": True})
    assert anonymous.filesystem.equals(pafs.S3FileSystem(region="eu-west-1", anonymous=True))


@pytest.mark.parametrize(
    "uri, options, error, text",
    [
        ("gs://bucket/k", None, io.UnsupportedOperation, 'filesystem "gs" does not support filesystem URI scheme'),
        ("s3:bucket/k", None, ValueError, "filesystem URI requires an authority marker"),
        ("s3:///k", None, ValueError, "S3 URI requires an authority"),
        ("s3://localhost:9000", None, ValueError, "S3 endpoint URI requires a bucket path segment"),
        ("s3://b/k?timeout=5", None, ValueError, "timeout: unknown S3 filesystem option"),
        ("s3://b/k?region=a", {"REGION": "b", "anonymous": "yes"}, ValueError, "anonymous: expected a boolean"),
        ("s3://b/k?Region=a&region=b", None, ValueError, "region: duplicate S3 filesystem option"),
        ("s3://b/k?scheme=ftp", None, ValueError, "scheme: expected http or https"),
        ("s3://b/k", {"endpoint_override": "me:pw@minio:9000"}, ValueError, "user information is not allowed"),
        ("s3://b/k", [("region", "x")], AttributeError, "has no attribute 'items'"),
    ],
)
def test_refusals(uri, options, error, text):
    with pytest.raises(error, match=text) as raised:
        native.IOBase.from_uri(uri, options=options)
    assert "pw" not in str(raised.value)


def test_pyarrows_own_refusal_comes_through_as_raised():
    with pytest.raises(ValueError, match="anonymous=True together with access_key"):
        native.IOBase.from_uri("s3://AKIA:pw@bucket/k?region=eu-west-1&anonymous=1")


def test_secrets_stay_out_of_messages_and_logs(caplog):
    uri = "s3://AKIA:hunter2@bucket/a?region=eu-west-1"
    with caplog.at_level(logging.DEBUG, logger="tessmar"):
        handle = native.IOBase.from_uri(uri)
        with pytest.raises(ValueError) as raised:
            native.IOBase.from_uri(uri + "&nope=1", options={"secret_key": "hunter2"})
    assert "hunter2" not in str(raised.value)
    assert "hunter2" not in repr(handle) and "hunter2" not in str(handle)
    assert all("hunter2" not in record.getMessage() for record in caplog.records)
