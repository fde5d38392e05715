"""The AWS profile fixtures that the C++ profile tests load, read by
botocore's own loader: both readers must agree on what the files say."""
from pathlib import Path

from botocore import configloader

FIXTURES = Path(__file__).resolve().parent.parent / "fixtures" / "aws"


def test_configuration_file_reads_alike():
    config = configloader.load_config(str(FIXTURES / "config"))
    profiles = config["profiles"]
    assert set(profiles) == {"default", "dev", "my team"}
    assert profiles["default"] == {"region": "us-east-1", "output": "json", "max_attempts": "4"}
    dev = profiles["dev"]
    assert dev["region"] == "eu-west-1"
    assert dev["note"] == "a # b"
    assert dev["url"] == "https://example.com/a=b"
    assert dev["s3"] == {"max_concurrent_requests": "10", "multipart_threshold": "64MB"}
    assert dev["services"] == "dev-services"
    assert dev["sso_session"] == "my-sso"
    assert profiles["my team"] == {"region": "ap-south-1"}
    assert config["sso_sessions"] == {
        "my-sso": {"sso_start_url": "https://start.example/start", "sso_region": "us-east-2"}}
    assert config["services"] == {"dev-services": {
        "s3": {"endpoint_url": "http://localhost:9000/"}, "sts": {"endpoint_url": "https://sts.local"}}}


def test_credentials_file_reads_alike():
    credentials = configloader.raw_config_parse(str(FIXTURES / "credentials"))
    assert set(credentials) == {"default", "dev", "profile dev"}
    assert credentials["dev"] == {
        "aws_access_key_id": "AKIDDEV", "aws_secret_access_key": "dev-secret",
        "aws_security_token": "dev-token", "region": "eu-central-1"}
    assert credentials["profile dev"]["aws_access_key_id"] == "AKIDPROFILEDEV"
