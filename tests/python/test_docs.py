"""The Python docs have one source, the module's docstrings (each opens with its call's signature): the
stubs (python/truckcast.pyi) and docs/python.md are checked against them, parameter by parameter."""
import ast
import inspect
import os
import re
import unittest

import truckcast

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
STUBS = os.path.join(SOURCE, "python", "truckcast.pyi")
GUIDE = os.path.join(SOURCE, "docs", "python.md")


def parameters(arguments):
    """An ast.arguments as a list to compare: "name", "name='default'", "*", "*name", "**name"; the
    annotations and a method's self left out."""
    def shown(argument, default):
        return argument.arg if default is None else "%s=%r" % (argument.arg, ast.literal_eval(default))

    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + list(arguments.defaults)
    listed = [shown(a, d) for a, d in zip(positional, defaults) if a.arg != "self"]
    if arguments.vararg:
        listed.append("*" + arguments.vararg.arg)
    elif arguments.kwonlyargs:
        listed.append("*")
    listed += [shown(a, d) for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)]
    if arguments.kwarg:
        listed.append("**" + arguments.kwarg.arg)
    return listed


def parse_call(text):
    """'name(a, *, b="x") -> dict' as (name, parameters, the return type's text or None)."""
    match = re.fullmatch(r"([\w.]+)\((.*)\)(?:\s*->\s*(.+))?", text.strip())
    if not match:
        raise ValueError("not a call's signature: %r" % text)
    function = ast.parse("def f(%s): pass" % match.group(2)).body[0]
    return match.group(1), parameters(function.args), match.group(3)


def first_sentence(text):
    """The first sentence of a description, its whitespace made single spaces."""
    paragraph = " ".join(text.strip().split("\n\n")[0].split())
    match = re.match(r"(.+?\.)(\s|$)", paragraph)
    return match.group(1) if match else paragraph


class Documented:
    """A call, class, method or property as the running module documents it."""

    def __init__(self, name, value):
        doc = inspect.getdoc(value) or ""
        first, _, rest = doc.partition("\n")
        self.parameters, self.returns, self.description = None, None, doc
        if inspect.isfunction(value) or inspect.isclass(value) and value.__module__ != "truckcast":
            # written in Python (truckcast_fleet.py): the signature is the function's own
            function = ast.parse("def f%s: pass" % inspect.signature(value)).body[0]
            self.parameters = parameters(function.args)
        elif re.match(r"\w+\(", first):
            called, self.parameters, self.returns = parse_call(first)
            if called != name.rpartition(".")[2]:
                raise AssertionError("%s: its docstring opens with the signature of %s" % (name, called))
            self.description = rest


def listed_names():
    """The public calls and classes that the module's own docstring lists."""
    return re.findall(r"^  (\w+)", truckcast.__doc__, re.MULTILINE)


def runtime():
    """Every listed call and class of the running module and their public methods, by qualified name."""
    found = {}
    for name in listed_names():
        value = getattr(truckcast, name)
        found[name] = Documented(name, value)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if not member.startswith("_") and inspect.getdoc(attribute):
                    found[name + "." + member] = Documented(name + "." + member, attribute)
    return found


class Stub:
    def __init__(self, parameters_=None, returns=None, docstring=None):
        self.parameters, self.returns, self.docstring = parameters_, returns, docstring


def stubs():
    """The stubs' calls, classes, methods and properties by qualified name; a class's parameters are its
    __init__'s."""
    with open(STUBS) as file:
        tree = ast.parse(file.read())
    found = {}

    def take(node, prefix):
        for item in node.body:
            if isinstance(item, ast.ClassDef):
                found[prefix + item.name] = Stub(docstring=ast.get_docstring(item))
                take(item, prefix + item.name + ".")
            elif isinstance(item, ast.FunctionDef) and item.name == "__init__":
                found[prefix[:-1]].parameters = parameters(item.args)
            elif isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
                is_property = any(ast.unparse(decorator) == "property" for decorator in item.decorator_list)
                found[prefix + item.name] = Stub(None if is_property else parameters(item.args),
                                                 ast.unparse(item.returns) if item.returns else None,
                                                 ast.get_docstring(item))

    take(tree, "")
    return found


def plain_type(text):
    """A stub's return type as a docstring names it: the alias Record, and a dict of str keys, are dict."""
    return re.sub(r"\bRecord\b", "dict", text.replace("dict[str, Any]", "dict"))


class Stubs(unittest.TestCase):
    def test_each_call_has_the_docstrings_parameters_return_and_first_sentence(self):
        stubbed = stubs()
        for name, documented in runtime().items():
            with self.subTest(call=name):
                self.assertIn(name, stubbed, "python/truckcast.pyi lacks it")
                stub = stubbed[name]
                self.assertEqual(stub.parameters, documented.parameters)
                if documented.returns is not None:
                    self.assertEqual(plain_type(stub.returns or ""), documented.returns)
                self.assertEqual(" ".join((stub.docstring or "").split()),
                                 first_sentence(documented.description),
                                 "the stub's docstring is the first sentence of the module's")

    def test_the_stubs_hold_nothing_the_module_lacks(self):
        documented = runtime()
        for name in stubs():
            with self.subTest(stub=name):
                self.assertIn(name, documented)


class Guide(unittest.TestCase):
    @staticmethod
    def headings():
        """The calls that the headings of docs/python.md give, as (name, parameters)."""
        with open(GUIDE) as file:
            text = file.read()
        calls = []
        for heading in re.findall(r"^###+ (.+)$", text, re.MULTILINE):
            for call in re.findall(r"`truckcast\.([^`]+)`", heading):
                name, given, _ = parse_call(call.replace("...", "__rest__"))
                calls.append((name, given))
        return calls

    def test_each_heading_gives_the_docstrings_parameters_in_order(self):
        # a heading may stop early at "..." (the rest as in the call before) or at **options (the rest)
        documented = runtime()
        for name, given in self.headings():
            with self.subTest(heading=name):
                self.assertIn(name, documented, "docs/python.md describes a call the module lacks")
                actual = documented[name].parameters
                if given != actual and given[-1:] in (["__rest__"], ["**options"]):
                    given, actual = given[:-1], actual[:len(given) - 1]
                self.assertEqual(given, actual)

    def test_every_listed_call_and_class_has_a_heading(self):
        described = {name for name, _ in self.headings()}
        for name in listed_names():
            value = getattr(truckcast, name)
            if inspect.isclass(value) and issubclass(value, BaseException) or name == "Records":
                continue
            with self.subTest(call=name):
                self.assertIn(name, described)

    def test_the_guide_states_the_default_margin_that_the_docstrings_print(self):
        # the docstrings print the reader's constant; the guide's number is written by hand
        margin = re.search(r"at least the default (\d+)", truckcast.read_frame.__doc__).group(1)
        with open(GUIDE) as file:
            self.assertIn("the default %s" % margin, file.read())

    def test_the_censuses_docstring_names_every_census_field(self):
        # docs/records.md's table of census fields is checked against the records themselves; the
        # docstring only lists them, so a field added there and not here would go unseen in help()
        with open(os.path.join(SOURCE, "docs", "records.md")) as file:
            section = file.read().split("## Census records", 1)[1].split("\n## ", 1)[0]
        fields = re.findall(r"^\| `(\w+)` \|", section, re.MULTILINE)
        self.assertIn("merged", fields)
        for field in fields + ["method", "margin"]:
            with self.subTest(field=field):
                self.assertRegex(truckcast.censuses.__doc__, r"\b%s\b" % field)


if __name__ == "__main__":
    unittest.main()
