"""Messages come out in normal form: retired FIX 4.2 fields gain their latest equivalents."""


def latest_registry(native):
    registry = native.FixRegistry()
    registry.add_fields([
        native.Field("ExecTransType", "utf8", True, {"FIX:tag": "20"}),
        native.Field("ExecType", "utf8", True, {"FIX:tag": "150"}),
        native.Field("CustomerOrFirm", "int64", True, {"FIX:tag": "204"}),
        native.Field("OrderCapacity", "utf8", True, {"FIX:tag": "528"}),
        native.Field("Symbol", "utf8", True, {"FIX:tag": "55"}),
    ])
    return registry


def message_of(native, registry, values):
    children = [native.Field(name, "int64" if name == "CustomerOrFirm" else "utf8", True) for name in values]
    root = native.Field("fixmsg", native.DataType.from_fields(children), False)
    return native.FixMsg(root, values, registry)


def text_of(value):
    return None if value is None else value.as_py()


def test_constructor_and_set_normalise(native):
    registry = latest_registry(native)
    message = message_of(native, registry, {"ExecTransType": "1", "Symbol": "IBM"})
    assert text_of(message.get_by_tag(150)) == "H"
    assert "150=H" in message.into_text("|")
    message.set(204, 1)
    assert text_of(message.get_by_tag(528)) == "P"
    assert "528=P" in message.into_text("|")


def test_normal_message_is_left_as_it_is(native):
    registry = latest_registry(native)
    message = message_of(native, registry, {"Symbol": "IBM"})
    text = message.into_text("|")
    message.set(55, "IBM")
    assert message.into_text("|") == text
    assert text_of(message.get_by_tag(150)) is None



def rule_registry(native):
    """Venue states its own rule: a Paris venue names its destination."""
    registry = native.FixRegistry()
    registry.add_fields([
        native.Field("Venue", "utf8", True, {
            "FIX:tag": "5001",
            "FIX:replacements": '[{"plan":"select \'XPAR\' as ExDestination where Venue = \'paris\'"}]',
        }),
        native.Field("ExDestination", "utf8", True, {"FIX:tag": "100"}),
    ])
    return registry


def venue_message(native, registry, venue):
    root = native.Field("fixmsg", native.DataType.from_fields([native.Field("Venue", "utf8", True)]), False)
    return native.FixMsg(root, {"Venue": venue}, registry)


def test_dictionary_rules_replace(native):
    registry = rule_registry(native)
    message = venue_message(native, registry, "paris")
    assert text_of(message.get_by_tag(100)) == "XPAR"
    assert "100=XPAR" in message.into_text("|")
    assert text_of(venue_message(native, registry, "london").get_by_tag(100)) is None
    message.set(5001, "london")
    assert "100=XPAR" in message.into_text("|")  # a stated value is never taken back


def test_normal_message_keeps_its_digest(native):
    registry = rule_registry(native)
    message = venue_message(native, registry, "paris")
    digest = message.digest()
    message.set(5001, "paris")
    assert message.digest() == digest
