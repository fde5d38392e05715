import pytest


@pytest.fixture(scope="session")
def native():
    import tessmar._native as native

    return native
