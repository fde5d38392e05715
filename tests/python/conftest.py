import pytest


@pytest.fixture(scope="session")
def native():
    import tessmar._native as native

    return native


@pytest.fixture(scope="session", autouse=True)
def _object_store_servers():
    """Stops the object-store servers that tests started (tests/python/object_stores.py)."""
    yield
    import object_stores

    object_stores.stop_all()
