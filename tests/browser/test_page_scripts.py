"""The scripts the program runs in the page, run through WebDriver's Execute
Script in real Chromium on the web-client double's chat, with the arguments
the program gives them, and their answers checked for what the program reads
from them (webclient.cpp's look() and read_look(), locator_check.cpp).

The unit tests' scripted page only recognises these scripts and acts out
their answers, so a fault inside a script shows here and nowhere else short
of a whole job.

Run from the repository root after scripts/build:
    /usr/bin/python3 -m unittest -v tests/browser/test_page_scripts.py
The scripts come from TOVIKWAP_PAGE_SCRIPTS (default: build/tests/page_scripts.json,
which the build writes from the program's own code).
"""

import json
import os
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness, end_with_parent, program_locators  # noqa: E402
from polling import poll  # noqa: E402
from webdriver import ELEMENT, ChromeDriver  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
SCRIPTS = json.loads(Path(os.environ.get("TOVIKWAP_PAGE_SCRIPTS", ROOT / "build" / "tests" / "page_scripts.json"))
                     .read_text(encoding="utf-8"))
PHONE, OTHER = "919876543210", "919123456789"
CLIENT = "https://web.whatsapp.com"
# How long the double's page may take to show what a case waits for.
PAGE_WAIT = 20

harness = Harness(build=1)
session = None


def setUpModule():
    global session
    harness.start()
    unittest.addModuleCleanup(harness.stop)
    chromedriver = ChromeDriver(preexec_fn=end_with_parent)
    unittest.addModuleCleanup(chromedriver.close)
    session = chromedriver.attach(harness.debugger_address)


def in_page(source, *args):
    """What a script answers in the page the session shows."""
    return session.command("POST", "/execute/sync", {"script": source, "args": list(args)})


def run(script, *args):
    """What one of the program's scripts answers, by its name in SCRIPTS."""
    return in_page(SCRIPTS[script], *args)


def look_locators(build, box="message_box", **instead):
    """The locators in the shape look() gives them to the script, from the
    table the program is built from, with `instead` in place of its entries."""
    table = {**program_locators(build), **instead}
    return {"outgoing": table["outgoing_message"], "id": table["message_id"], "text": table["message_text"],
            "sent": table["message_sent"],
            "pending": [table["pending_marker"], table["pending_icon"], table["upload_cancel_icon"]],
            "preview": table["preview_send_icon"], "footer": table["footer_send_button"],
            "box": table[box] if box else None}


def words(text):
    """Text as the program compares it: its words, one blank between each."""
    return None if text is None else " ".join(text.split())


def element(locator):
    return poll(lambda: session.find(locator), PAGE_WAIT, f"{locator[1]} on the page")


def open_chat(phone=PHONE, text="", **settings):
    """The chat as a turn opens it; returns once the page shows the chat."""
    harness.configure(phone, **settings)
    session.navigate(f"{CLIENT}/send?phone={phone}&text={text}")
    element(("css selector", "#main footer"))


def outgoing_rows():
    """The data-id of each outgoing message's row, as the page wrote them."""
    return in_page("return [...document.querySelectorAll('#main [data-id]')]"
                   ".filter((row) => row.querySelector('.message-out')).map((row) => row.dataset.id)")


class PageScriptTest(unittest.TestCase):
    def setUp(self):
        harness.reset()
        session.navigate("about:blank")


class MarkDocument(PageScriptTest):
    def test_the_mark_goes_only_on_the_chat_the_document_was_opened_for(self):
        # (case, address, then in the page, expected answer)
        cases = (
            ("its chat", f"{CLIENT}/send?phone={PHONE}&text=hi", None, ""),
            ("its chat with the address bar rewritten", f"{CLIENT}/send?phone={PHONE}",
             "history.replaceState(null, '', '/')", ""),
            ("another number's chat", f"{CLIENT}/send?phone={OTHER}", None, f"{CLIENT}/send"),
            ("the chat list", f"{CLIENT}/", None, f"{CLIENT}/"),
            ("another number's chat shown at this one's address", f"{CLIENT}/send?phone={OTHER}",
             f"history.replaceState(null, '', '/send?phone={PHONE}')", f"{CLIENT}/send"),
            ("the double at its own address", f"{harness.double_url}/send?phone={PHONE}", None,
             f"{harness.double_url}/send"),
        )
        for case, address, then, expected in cases:
            with self.subTest(case):
                session.navigate(address)
                element(("css selector", "#side"))
                if then:
                    in_page(then)
                self.assertIs(run("answers"), True)
                self.assertEqual(run("mark_document", "mark-1", PHONE), expected)
                self.assertIs(run("carries_mark", "mark-1"), expected == "")
                self.assertIs(run("carries_mark", "mark-2"), False)

    def test_the_mark_lasts_as_long_as_its_document(self):
        open_chat()
        self.assertEqual(run("mark_document", "mark-1", PHONE), "")
        in_page("history.pushState(null, '', '/send?phone=' + arguments[0])", OTHER)
        self.assertIs(run("carries_mark", "mark-1"), True)
        open_chat()
        self.assertIs(run("carries_mark", "mark-1"), False)
        self.assertIs(run("look", "mark-1", look_locators(1), [])["own"], False)


class Look(PageScriptTest):
    HISTORY = [{"text": "from the customer"}, {"text": "sent before", "out": True},
               {"text": "sent offline\nstill pending", "out": True, "pending": True}]

    def look(self, build=1, known=(), box="message_box", **instead):
        return run("look", "mark-1", look_locators(build, box, **instead), list(known))

    def open_marked_chat(self, text="", **settings):
        open_chat(text=text, **settings)
        self.assertEqual(run("mark_document", "mark-1", PHONE), "")

    def assert_history(self, outgoing):
        self.assertEqual([(words(m["text"]), m["pending"], m["sent"]) for m in outgoing],
                         [("sent before", False, True), ("sent offline still pending", True, False)])
        self.assertEqual([m["id"] for m in outgoing], outgoing_rows())
        for message in outgoing:
            self.assertIn(words(message["text"]), words(message["shown"]))

    def test_a_look_reads_the_box_and_each_outgoing_message(self):
        for build in (1, 2):
            for language in ("en", "hi"):
                with self.subTest(build=build, language=language):
                    harness.reset()
                    harness.set_build(build)
                    harness.set_client(language=language)
                    self.open_marked_chat("first%20line%0Asecond%20line", history=self.HISTORY)
                    seen = self.look(build)
                    self.assertEqual((seen["own"], words(seen["box"])), (True, "first line second line"))
                    self.assert_history(seen["outgoing"])
                    self.assertIs(run("look", "mark-2", look_locators(build), [])["own"], False)

    def test_known_messages_come_back_as_their_ids_and_new_ones_in_full(self):
        self.open_marked_chat("a%20new%20one", history=self.HISTORY, pending_seconds=120)
        before = [m["id"] for m in self.look()["outgoing"]]
        self.assertEqual(self.look(known=before)["outgoing"], [{"id": i} for i in before])
        session.click(element(program_locators(1)["footer_send_button"]))
        seen = poll(lambda: (s := self.look(known=before))["outgoing"][2:] and s, PAGE_WAIT, "the new message")
        self.assertEqual(seen["outgoing"][:2], [{"id": i} for i in before])
        [new] = seen["outgoing"][2:]
        self.assertEqual(new["id"], outgoing_rows()[2])
        self.assertEqual((words(new["text"]), new["pending"], new["sent"]), ("a new one", True, False))
        self.assertEqual(words(seen["box"]), "")

    def test_a_file_uploading_without_a_clock_is_pending_and_shows_its_name(self):
        document = harness.work_dir / "report.pdf"
        document.write_bytes(b"%PDF-1.4\n" * 20)
        self.open_marked_chat(never=["pending_marker"], upload_seconds=120)
        locators = program_locators(1)
        self.assertIs(self.look()["preview"], False)
        session.click(element(locators["attach_clip"]))
        session.send_keys(element(locators["file_input"]), str(document))
        send = element(locators["preview_send_icon"])
        self.assertIs(self.look()["preview"], True)
        session.click(send)
        seen = poll(lambda: (s := self.look())["outgoing"] and s, PAGE_WAIT, "the file's message")
        [message] = seen["outgoing"]
        self.assertEqual((message["text"], message["pending"], message["sent"]), (None, True, False))
        self.assertIn("report.pdf", message["shown"])
        self.assertEqual(message["id"], outgoing_rows()[0])

    # preview_send_icon also finds the footer's send icon, which the client
    # shows while the compose box holds text: taken for a preview, a file
    # sent from a chat with a draft in its box would never read as sent.
    def test_a_box_holding_text_is_no_open_preview(self):
        self.open_marked_chat("a%20draft")
        self.assertIs(self.look()["preview"], False)

    def test_what_a_box_shows(self):
        # (box content, what it shows): images by their alternative text,
        # blocks on lines of their own, nothing of what is hidden.
        cases = (("plain text", "plain text"),
                 ("one<br>two", "one two"),
                 ('smile <img alt="\U0001F642"> now', "smile \U0001F642 now"),
                 ("<div>one</div><div>two</div>", "one two"),
                 ('seen<span style="display: none"> hidden</span>', "seen"))
        self.open_marked_chat()
        box = element(program_locators(1)["message_box"])
        for content, shown in cases:
            with self.subTest(content):
                in_page("arguments[0].innerHTML = arguments[1]", {ELEMENT: box}, content)
                self.assertEqual(words(self.look()["box"]), shown)

    def test_a_box_drawn_anew_is_read_anew(self):
        self.open_marked_chat("draft", replaces_box=True)
        locator = program_locators(1)["message_box"]
        box = element(locator)
        self.assertEqual(words(self.look()["box"]), "draft")
        session.send_keys(box, " more")

        def drawn_anew():
            found = session.find(locator)
            return found if found not in (None, box) else None
        drawn = poll(drawn_anew, PAGE_WAIT, "the page to draw the box anew")
        self.assertEqual(words(self.look()["box"]), "draft more")
        # The old box, gone from the page, still holds "draft more".
        session.send_keys(drawn, " again")
        self.assertEqual(words(self.look()["box"]), "draft more again")

    def test_locators_within_a_message(self):
        # (case, locators instead of the table's, box locator, check)
        within_message = ("xpath", "//span[contains(@class, 'selectable-text')]")
        cases = (
            ("an XPath from the root finds the message's own text", {"message_text": within_message}, "message_box",
             lambda seen: self.assert_history(seen["outgoing"])),
            ("a message without an id is known by its place", {"message_id": ("xpath", "@data-none")}, "message_box",
             lambda seen: self.assertEqual([m["id"] for m in seen["outgoing"]], ["#0", "#1"])),
            ("no box asked for", {}, None, lambda seen: self.assertIsNone(seen["box"])),
            ("a box not on the page", {"message_box": ("xpath", "//div[@id='none']")}, "message_box",
             lambda seen: self.assertIsNone(seen["box"])),
        )
        self.open_marked_chat("typed", history=self.HISTORY)
        for case, instead, box, check in cases:
            with self.subTest(case):
                check(self.look(box=box, **instead))


class CompileLocators(PageScriptTest):
    def test_only_expressions_the_browser_cannot_compile_are_named(self):
        table = {f"{name} (build {build})": locator for build in (1, 2)
                 for name, locator in program_locators(build).items()}
        given = [[name, "xpath" if by == "xpath" else "css", expression] for name, (by, expression) in table.items()]
        given += [["unclosed xpath", "xpath", "//div["], ["unclosed css", "css", "div["],
                  ["xpath that finds nothing", "xpath", "//nothing-here"], ["css that finds nothing", "css", "#none"]]
        open_chat()
        answer = run("compile_locators", given)
        self.assertEqual([name for name, _ in answer], ["unclosed xpath", "unclosed css"])
        self.assertTrue(all(why.strip() for _, why in answer), answer)


if __name__ == "__main__":
    unittest.main()
