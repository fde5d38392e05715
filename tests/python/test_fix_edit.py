import pytest


@pytest.fixture()
def registry(native):
    return native.FixRegistry()


def scalar(native, name, tag, dtype="float64", **metadata):
    return native.Field(name, dtype, True, {"FIX:tag": str(tag), **metadata})


def quote(native, price_dtype="float64"):
    # A component whose member stands for the scalar field Price.
    member = native.Field("Price", price_dtype, True, {"FIX:field": "Price", "FIX:tag": "44"})
    return native.Field("Quote", native.DataType.from_fields([member]), True)


def test_insert_files_by_shape_and_answers_what_it_replaced(native, registry):
    assert registry.insert(scalar(native, "Price", 44)) is None
    assert registry.insert(quote(native)) is None
    component = registry.field_by_name("quote")
    assert component.name == "Quote" and 100000 <= int(component.metadata["FIX:tag"]) < 1100000
    replaced = registry.insert(scalar(native, "price", 44, description="the price"))
    assert replaced.name == "Price" and "description" not in replaced.metadata
    assert registry.field_by_tag(44).name == "Price"
    assert registry.field_by_tag(44).metadata["description"] == "the price"


@pytest.mark.parametrize(
    "field, message",
    [
        # The same identity under another type no longer agrees with the component's reference.
        (lambda native: scalar(native, "price", 44, "int64"), "resolved field reference Price datatype int64"),
        (lambda native: scalar(native, "Price", 45), "name Price of Price, held by Price"),
        (lambda native: native.Field("T", "int8", True, {"FIX:tag": "+7"}), 'invalid metadata value for "FIX:tag"'),
        (lambda native: native.Field("Buy", "serie<int8>", True), "expected a scalar datatype"),
        # 65049 counts the entries of the system's own Map group.
        (lambda native: scalar(native, "Extra", 46, **{"FIX:tags": "[65049]"}), "alternate tag 65049 belongs to metadata"),
    ],
)
def test_a_refused_insert_or_update_leaves_the_registry_as_it_was(native, registry, field, message):
    def build():
        built = native.FixRegistry()
        built.insert(scalar(native, "Price", 44))
        built.insert(quote(native))
        return built

    edited, untouched = build(), build()
    for door in (edited.insert, edited.update):
        with pytest.raises(ValueError) as refused:
            door(field(native))
        if door == edited.insert:
            assert message in str(refused.value)
        assert edited == untouched


def test_update_merges_into_the_stored_field_and_refuses_an_unknown_one(native, registry):
    registry.insert(scalar(native, "Price", 44, description="old"))
    assert registry.update(scalar(native, "PRICE", 44, comment="new")) is None
    stored = registry.field_by_tag(44)
    assert (stored.name, stored.metadata["description"], stored.metadata["comment"]) == ("Price", "old", "new")
    with pytest.raises(ValueError, match="expected a fix field at \"identifier "):
        registry.update(scalar(native, "Nobody", 77))
    with pytest.raises(ValueError, match='expected a components at "Nothing", got nothing'):
        registry.update(native.Field("Nothing", native.DataType.from_fields([native.Field("x", "int8")]), True))


def test_remove_reaches_a_scalar_then_a_component_and_keeps_what_is_referenced(native, registry):
    registry.insert(scalar(native, "Price", 44))
    registry.insert(quote(native))
    # Px filed beside Price gives Price an alias; the component's member takes it up.
    registry.insert(scalar(native, "Px", 44))
    assert registry.field_by_name("quote").field_at(0).metadata["FIX:names"] == '["Px"]'
    size = len(registry)
    assert registry.remove("Price") is None and len(registry) == size
    px_id = registry.field_by_name("Px").metadata["FIX:tag"]
    assert px_id == "44"
    assert registry.remove("quote").name == "Quote"
    assert registry.get_field_by_name("quote") is None
    assert registry.remove(44).name == "Price"
    # The other field on the tag now holds it.
    assert registry.field_by_tag(44).name == "Px"
    assert registry.remove(44).name == "Px" and registry.remove(44) is None
    assert registry.remove("nothing at all") is None and len(registry) == size - 3
    with pytest.raises(TypeError, match="a FIX tag must be an integer, not bool"):
        registry.remove(True)


def test_remove_by_id_is_exact(native, registry):
    registry.insert(scalar(native, "PartyID", 448))
    registry.insert(scalar(native, "PartyIdentifier", 448))
    ids = {}
    for name in ("PartyID", "PartyIdentifier"):
        field = registry.field_by_name(name)
        ids[name] = next(i for i in _identifiers(native, registry, field))
    assert registry.remove_by_id(ids["PartyIdentifier"]).name == "PartyIdentifier"
    assert registry.field_by_tag(448).name == "PartyID"
    assert registry.remove_by_id(ids["PartyIdentifier"]) is None


def _identifiers(native, registry, field):
    import xxhash

    folded = "".join(c.lower() if "A" <= c <= "Z" else c for c in field.name if c not in " -_")
    tag = int(field.metadata["FIX:tag"])
    digest = xxhash.xxh32(tag.to_bytes(4, "little") + folded.encode(), seed=0x54534649).intdigest()
    yield digest - (1 << 32) if digest >= 1 << 31 else digest


def test_from_fields_inserts_in_order_and_fails_whole(native):
    built = native.FixRegistry.from_fields([scalar(native, "Price", 44), quote(native)])
    assert built.field_by_name("quote").name == "Quote" and len(built) == len(native.FixRegistry()) + 2
    with pytest.raises(ValueError, match="name Price of Price, held by Price"):
        native.FixRegistry.from_fields([scalar(native, "Price", 44), scalar(native, "Price", 45)])
    with pytest.raises(TypeError):
        native.FixRegistry.from_fields([scalar(native, "Price", 44), "not a field"])
