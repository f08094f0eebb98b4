"""The web-client double, driven through a real ChromeDriver session with the
program's own locators, in both build structures.

Run from the repository root: /usr/bin/python3 -m unittest tests/browser/test_web_client_double.py
"""

import contextlib
import hashlib
import json
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from harness import Harness, end_with_parent, program_locators  # noqa: E402
from polling import PollTimeout, poll  # noqa: E402
from webdriver import ChromeDriver, WebDriverError  # noqa: E402

# Read from the table the program is built from.
LOCATORS = {build: program_locators(build) for build in (1, 2)}
# The parts of the conversation, which the program looks for within one message.
CONVERSATION_NAMES = ("outgoing_message", "message_id", "message_text", "message_sent",
                      "pending_marker", "pending_icon", "upload_cancel_icon")

# Locators evaluated within a context element as the program evaluates them:
# css through querySelector, an XPath that starts with "/" made relative.
WITHIN = r"""
function all(context, [using, value]) {
  if (using === 'css selector') return [...context.querySelectorAll(value)];
  const found = document.evaluate(value.startsWith('/') ? '.' + value : value, context, null,
                                  XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
  return Array.from({length: found.snapshotLength}, (_, i) => found.snapshotItem(i));
}
function first(context, locator) {
  const node = all(context, locator)[0] || null;
  return node && node.nodeType === Node.ATTRIBUTE_NODE ? node.value : node;
}
"""
# Every outgoing message, read by the program's locators, and what it shows
# of its file: the name of a document, no name for a picture.
LOOK = r"""
return all(document, locators.outgoing_message).map((message) => {
  const text = first(message, locators.message_text);
  const file = message.querySelector('.message-file .file-name, .message-image');
  const has = (name) => first(message, locators[name]) !== null;
  return {id: first(message, locators.message_id), text: text && text.innerText,
          file: file && (file.title || 'picture'),
          flags: [has('message_sent'), has('pending_icon'), has('pending_marker'), has('upload_cancel_icon')]};
});
"""
STATES = {(True, False, False, False): "sent", (False, True, True, False): "pending",
          (False, True, True, True): "uploading"}


def run_with(locators, body):
    """What `body` returns in the page, given WITHIN's helpers and `locators`."""
    return driver.script(WITHIN + f"const locators = {json.dumps(locators)};" + body)


def look(build=1):
    """The conversation's outgoing messages as (id, text, file, state)."""
    return [(m["id"], m["text"], m["file"], STATES.get(tuple(m["flags"]), m["flags"]))
            for m in run_with(LOCATORS[build], LOOK)]


def shown(messages):
    """What the messages show, without their ids."""
    return [message[1:] for message in messages]


def stale(element):
    try:
        driver.text(element)
        return False
    except WebDriverError as e:
        if e.error == "stale element reference":
            return True
        raise

harness = Harness(build=1)
driver = None
_module = contextlib.ExitStack()


def setUpModule():
    global driver
    with contextlib.ExitStack() as stack:
        stack.enter_context(harness)
        chromedriver = stack.enter_context(ChromeDriver(preexec_fn=end_with_parent))
        driver = chromedriver.attach(harness.debugger_address)
        _module.push(stack.pop_all())


def tearDownModule():
    _module.close()


def make_file(name, content):
    path = harness.work_dir / name
    path.write_bytes(content)
    return str(path), {"name": name, "size": len(content), "sha256": hashlib.sha256(content).hexdigest()}


class PageChecks:
    """Cases that hold in either build; subclasses set BUILD."""

    BUILD = None
    PHONE = "919876543210"

    def setUp(self):
        harness.reset()
        harness.set_build(self.BUILD)
        driver.navigate("about:blank")

    def locator(self, name):
        return LOCATORS[self.BUILD][name]

    def find(self, name):
        return driver.find(self.locator(name))

    def wait_for(self, name, timeout=5):
        """The element once it shows; None if it does not within `timeout`."""
        try:
            return poll(lambda: self.find(name), timeout, name)
        except PollTimeout:
            return None

    def wait_gone(self, name, timeout=5):
        poll(lambda: not self.find(name), timeout, f"{name} to go")

    def inside_preview(self, element):
        return driver.script("return arguments[0].closest('.preview') !== null", element)

    def open_chat(self, text=None):
        url = f"https://web.whatsapp.com/send?phone={self.PHONE}" + (f"&text={text}" if text else "")
        driver.navigate(url)
        poll(lambda: driver.find(("css selector", "#main footer")), 5, "the chat to open")

    def choose_files(self, input_name, paths):
        driver.click(self.wait_for("attach_clip"))
        driver.send_keys(self.wait_for(input_name), "\n".join(paths))

    def type_lines(self, box, lines):
        for line in lines:
            driver.send_keys(box, line)
            driver.shift_enter()

    def send_preview_and_wait_upload(self):
        icon = self.wait_for("preview_send_icon")
        self.assertTrue(self.inside_preview(icon), "preview_send_icon found a span outside the preview")
        driver.click(icon)
        self.assertTrue(self.wait_for("upload_cancel_icon", 2), "no upload icon after the preview's send")
        self.wait_gone("upload_cancel_icon")

    def test_text_from_the_address_is_sent_with_its_line_breaks(self):
        self.open_chat("Hello%20there%0asecond%20line")
        # The chat is open, so the page has settled on a valid number: no
        # notice can follow, and the notice's locator must not take the chat.
        self.assertIsNone(self.find("invalid_number_notice"))
        box = self.find("message_box")
        self.assertEqual(driver.text(box), "Hello there\nsecond line")
        button = self.find("footer_send_button")
        driver.click(button)
        pending = self.wait_for("pending_marker", 2)
        self.assertTrue(pending and driver.displayed(pending), "no visible pending marker after send")
        self.assertEqual(harness.journal(), [], "delivered while still pending")
        self.wait_gone("pending_marker")
        self.assertEqual(harness.wait_for_journal(1),
                         [{"phone": self.PHONE, "kind": "text", "text": "Hello there\nsecond line"}])
        self.assertEqual(driver.text(box), "")

    def test_files_through_the_document_input_then_a_typed_message(self):
        pdf, pdf_meta = make_file("report.pdf", b"%PDF-1.4 report\n" * 50)
        txt, txt_meta = make_file("notes.txt", b"notes\n")
        self.open_chat()
        self.choose_files("file_input", [pdf, txt])
        self.assertIsNone(self.find("file_input"), "the menu should close once files are chosen")
        caption = self.wait_for("caption_box")
        self.assertTrue(caption and self.inside_preview(caption), "caption_box did not find the preview's caption")
        self.send_preview_and_wait_upload()

        box = self.wait_for("message_box")
        self.assertFalse(self.inside_preview(box))
        self.type_lines(box, ["first line", "second line"])
        driver.click(self.find("footer_send_button"))
        self.wait_gone("pending_marker")
        self.assertEqual(harness.wait_for_journal(2), [
            {"phone": self.PHONE, "kind": "files", "files": [pdf_meta, txt_meta], "caption": ""},
            {"phone": self.PHONE, "kind": "text", "text": "first line\nsecond line"},
        ])

    def test_document_input_comes_first_and_takes_anything(self):
        self.open_chat()
        driver.click(self.wait_for("attach_clip"))
        document_input = self.wait_for("file_input")
        self.assertNotIn("image", driver.attribute(document_input, "accept") or "")
        self.assertIsNotNone(driver.attribute(document_input, "multiple"))
        media_input = self.find("image_file_input")
        self.assertNotEqual(media_input, document_input)
        self.assertEqual(driver.attribute(media_input, "accept"), "image/*,video/mp4,video/3gpp,video/quicktime")

    def test_each_file_is_a_message_of_its_own_the_caption_on_the_first(self):
        pdf, pdf_meta = make_file("report.pdf", b"%PDF-1.4 report\n")
        png, png_meta = make_file("photo.png", b"\x89PNG\r\n\x1a\n" + bytes(range(256)))
        # Every kind of message around the page's own: incoming, sent, pending;
        # and the preview still open while the files' messages show.
        harness.configure(self.PHONE, upload_seconds=2, clear_seconds=1, history=[
            {"text": "from the customer"}, {"text": "Type a message"}, {"text": "earlier", "out": True},
            {"text": "sent offline", "out": True, "pending": True}])
        self.open_chat()
        history = look(self.BUILD)
        self.choose_files("image_file_input", [pdf, png])
        caption = self.wait_for("caption_box")
        self.assertTrue(self.inside_preview(caption))
        # The compose box comes first in the page, so message_box must not
        # take the caption for it.
        message_box = self.find("message_box")
        self.assertTrue(message_box and not self.inside_preview(message_box))
        self.type_lines(caption, ["caption one", "caption two"])
        driver.click(self.wait_for("preview_send_icon"))
        uploading = poll(lambda: look(self.BUILD)[len(history):], 3, "the files' messages")
        self.assertTrue(self.find("preview_send_icon"))
        self.assertEqual(shown(uploading), [("caption one\ncaption two", "report.pdf", "uploading"),
                                            (None, "picture", "uploading")])
        self.assert_no_page_locator_matches_in_the_conversation()
        poll(lambda: all(m[3] == "sent" for m in look(self.BUILD)[len(history):]), 5, "the files to be sent")
        self.assert_no_page_locator_matches_in_the_conversation()
        self.assertEqual(harness.wait_for_journal(1), [
            {"phone": self.PHONE, "kind": "files", "files": [pdf_meta, png_meta], "caption": "caption one\ncaption two"},
        ])
        self.open_chat()
        self.assertEqual(look(self.BUILD), history + [(*m[:3], "sent") for m in uploading])

    def assert_no_page_locator_matches_in_the_conversation(self):
        """Of what the locators the program uses page-wide find, nothing is in a message."""
        page_wide = {f"{name} (build {build})": locator for build in (1, 2)
                     for name, locator in LOCATORS[build].items() if name not in CONVERSATION_NAMES}
        found = run_with(page_wide, """
            const conversation = document.getElementById('conversation');
            return Object.keys(locators).filter(
                (name) => all(document, locators[name]).some((node) => conversation.contains(node)));""")
        self.assertEqual(found, [])

    def test_a_message_shows_pending_then_sent_and_stays_under_its_id(self):
        # An earlier message with the same text, and one pending for ever.
        harness.configure(self.PHONE, pending_seconds=2, history=[
            {"text": "Hello there\nsecond line", "out": True}, {"text": "from the customer"},
            {"text": "sent offline", "out": True, "pending": True}])
        self.open_chat("Hello%20there%0asecond%20line")
        history = look(self.BUILD)
        self.assertEqual(shown(history), [("Hello there\nsecond line", None, "sent"),
                                          ("sent offline", None, "pending")])
        self.assertIsNotNone(driver.find(("css selector", f"#main [data-id^='false_{self.PHONE}@c.us_'] .message-in")))
        for message_id, *_ in history:
            self.assertRegex(message_id, rf"^true_{self.PHONE}@c\.us_[0-9A-F]{{20}}$")
        driver.click(self.find("footer_send_button"))
        new = poll(lambda: look(self.BUILD)[len(history):], 2, "the new message")
        self.assertEqual(shown(new), [("Hello there\nsecond line", None, "pending")])
        self.assertNotIn(new[0][0], [m[0] for m in history])
        self.assertEqual(harness.journal(), [], "delivered while still pending")
        poll(lambda: look(self.BUILD)[-1][3] == "sent", 4, "the check")
        self.assertEqual(look(self.BUILD), history + [(*new[0][:3], "sent")])
        self.assertEqual(len(harness.wait_for_journal(1)), 1)
        # A later load shows the delivery under the id it had when sent.
        self.open_chat()
        self.assertEqual(look(self.BUILD), history + [(*new[0][:3], "sent")])

    def test_invalid_number_shows_the_notice_and_no_chat(self):
        harness.configure(self.PHONE, invalid=True)
        driver.navigate(f"https://web.whatsapp.com/send?phone={self.PHONE}&text=hi")
        notice = self.wait_for("invalid_number_notice", 3)
        self.assertTrue(notice and driver.displayed(notice))
        self.assertEqual(driver.text(notice).strip().splitlines()[0], "Phone number shared via url is invalid.")
        self.assertIsNone(self.find("footer_send_button"))
        self.assertIsNone(self.find("message_box"))

    def test_the_other_builds_locators_find_nothing(self):
        self.open_chat()
        self.choose_files("file_input", [make_file("x.txt", b"x")[0]])
        self.assertIsNotNone(self.wait_for("caption_box"))
        other = LOCATORS[3 - self.BUILD]
        differing = [name for name, locator in other.items() if locator != self.locator(name)]
        self.assertEqual(sorted(differing), ["caption_box", "message_box"])
        for name in differing:
            self.assertIsNone(driver.find(other[name]), name)

    # What must happen before each element is due, for the never/late table.
    def reach(self, name):
        if name == "pending_marker":
            self.open_chat("hi")
            driver.click(self.wait_for("footer_send_button"))
        elif name in ("file_input", "image_file_input"):
            self.open_chat()
            driver.click(self.wait_for("attach_clip"))
        elif name in ("caption_box", "preview_send_icon", "upload_cancel_icon"):
            path, _ = make_file("held.pdf", b"held back")
            self.open_chat()
            self.choose_files("image_file_input", [path])
            if name == "upload_cancel_icon":
                driver.click(self.wait_for("preview_send_icon"))
        else:
            self.open_chat()

    HELD_BACK = ("footer_send_button", "attach_clip", "message_box", "compose_box", "file_input", "image_file_input",
                 "caption_box", "preview_send_icon", "pending_marker", "upload_cancel_icon")
    LATE = 2.0

    def test_elements_held_back_never_or_late(self):
        for name in self.HELD_BACK:
            with self.subTest(name, never=True):
                harness.reset()
                harness.set_build(self.BUILD)
                harness.configure(self.PHONE, never=[name], pending_seconds=0.5, upload_seconds=0.5)
                self.reach(name)
                self.assertIsNone(self.wait_for(name, 1.0))
                if name in ("pending_marker", "upload_cancel_icon"):
                    self.assertEqual(len(harness.wait_for_journal(1, 3)), 1, "delivery should not need the marker")
            with self.subTest(name, late=self.LATE):
                harness.configure(self.PHONE, late={name: self.LATE})
                self.reach(name)
                started = time.monotonic()
                self.assertIsNone(self.find(name), "appeared before its time")
                self.assertTrue(self.wait_for(name, self.LATE + 3), "never appeared")
                self.assertGreater(time.monotonic() - started, self.LATE - 1.0)


class Build1(PageChecks, unittest.TestCase):
    BUILD = 1


class Build2(PageChecks, unittest.TestCase):
    BUILD = 2
    # Only these two locators differ between the builds.
    HELD_BACK = ("message_box", "caption_box")


class Browser(unittest.TestCase):
    PHONE = "15550001111"

    def setUp(self):
        harness.reset()

    def test_window_title_names_whatsapp(self):
        driver.navigate("https://web.whatsapp.com/")
        poll(lambda: subprocess.run(["xdotool", "search", "--name", "^WhatsApp - Chromium$"], env=harness.env,
                                    capture_output=True).returncode == 0,
             3, "a Chromium window titled WhatsApp on the harness display", interval=0.2)

    def test_control_refuses_settings_it_does_not_know(self):
        for settings in ({"never": ["send_button"]}, {"late": {"attach_clip": "soon"}}, {"pending": 2},
                         {"never": ["outgoing_message"]}, {"never": "message_box"}, {"act_seconds": -1},
                         {"clear_seconds": True}, {"rerenders": "soon"}, {"replaces_box": 1},
                         {"history": {"text": "hi"}}, {"history": [{"text": "hi", "pending": True}]},
                         {"history": [{"text": ""}]}, {"history": [{"text": "hi", "from": "me"}]}):
            with self.subTest(settings), self.assertRaises(ValueError):
                harness.configure(self.PHONE, **settings)

    def wait_find(self, locator, timeout=5):
        return poll(lambda: driver.find(locator), timeout, locator[1])

    def open_chat_and_wait_for(self, text=""):
        driver.navigate(f"https://web.whatsapp.com/send?phone={self.PHONE}&text={text}")
        return self.wait_find(LOCATORS[1]["message_box"])

    def test_leaving_while_pending_or_uploading_cuts_the_delivery(self):
        locators = LOCATORS[1]
        harness.configure(self.PHONE, pending_seconds=30, upload_seconds=30)
        self.open_chat_and_wait_for("bye")
        driver.click(driver.find(locators["footer_send_button"]))
        driver.navigate("about:blank")
        self.assertEqual(harness.wait_for_journal(1, 5),
                         [{"phone": self.PHONE, "kind": "text", "text": "bye", "delivered": False}])

        harness.reset()
        harness.configure(self.PHONE, pending_seconds=30, upload_seconds=30)
        path, meta = make_file("cut.pdf", b"cut short")
        self.open_chat_and_wait_for()
        driver.click(self.wait_find(locators["attach_clip"]))
        driver.send_keys(self.wait_find(locators["file_input"]), path)
        driver.click(self.wait_find(locators["preview_send_icon"]))
        # The page announces the upload once it has the file's digest.
        poll(lambda: harness.outstanding() == 1, 5, "the page to announce the upload")
        driver.navigate("about:blank")
        self.assertEqual(harness.wait_for_journal(1, 5), [
            {"phone": self.PHONE, "kind": "files", "files": [meta], "caption": "", "delivered": False}])
        self.open_chat_and_wait_for()
        self.assertEqual(look(), [], "a cut delivery shows in the history")

    def test_the_login_page_shows_a_qr_code_and_no_chat_list(self):
        driver.navigate(f"https://web.whatsapp.com/send?phone={self.PHONE}")
        self.assertTrue(self.wait_find(LOCATORS[1]["chat_list"]))
        self.assertIsNone(driver.find(LOCATORS[1]["login_qr_code"]))
        harness.set_client(logged_out=True)
        driver.navigate(f"https://web.whatsapp.com/send?phone={self.PHONE}")
        self.assertTrue(self.wait_find(LOCATORS[1]["login_qr_code"]))
        self.assertIsNone(driver.find(LOCATORS[1]["chat_list"]))
        self.assertIsNone(driver.find(LOCATORS[1]["attach_clip"]))

    def test_another_language_labels_the_pending_marker_but_keeps_its_icon(self):
        harness.set_client(language="hi")
        harness.configure(self.PHONE, pending_seconds=3)
        self.open_chat_and_wait_for("hi")
        driver.click(self.wait_find(LOCATORS[1]["footer_send_button"]))
        self.assertTrue(self.wait_find(LOCATORS[1]["pending_icon"], 2))
        self.assertIsNone(driver.find(LOCATORS[1]["pending_marker"]))

    def test_a_chat_that_ignores_send_clicks_keeps_the_text(self):
        harness.configure(self.PHONE, ignores_send=True)
        box = self.open_chat_and_wait_for("kept")
        driver.click(self.wait_find(LOCATORS[1]["footer_send_button"]))
        time.sleep(1)
        self.assertEqual(driver.text(box), "kept")
        self.assertEqual(harness.journal(), [])

    def test_enter_in_the_compose_box_sends_what_it_holds(self):
        harness.configure(self.PHONE, pending_seconds=0.2)
        box = self.open_chat_and_wait_for()
        # "\n" and the WebDriver Enter key both press Enter.
        driver.send_keys(box, "one\ntwo\ue007three")
        self.assertEqual([entry["text"] for entry in harness.wait_for_journal(2, 5)], ["one", "two"])
        self.assertEqual(driver.text(box), "three")


    def open_preview(self, caption=""):
        path, _ = make_file("slow.pdf", b"slow")
        driver.click(self.wait_find(LOCATORS[1]["attach_clip"]))
        driver.send_keys(self.wait_find(LOCATORS[1]["file_input"]), path)
        if caption:
            driver.send_keys(self.wait_find(LOCATORS[1]["caption_box"]), caption)

    def first_times(self, conditions, timeout):
        """Seconds from now until each condition first holds, all within `timeout`."""
        started, times = time.monotonic(), {}

        def all_held():
            for name, condition in conditions.items():
                if name not in times and condition():
                    times[name] = time.monotonic() - started
            return len(times) == len(conditions)

        poll(all_held, timeout, f"all of {sorted(conditions)}", interval=0.05)
        return times

    def test_a_send_acted_on_late_or_cleared_late(self):
        box_empty = lambda: driver.text(driver.find(LOCATORS[1]["compose_box"])) == ""  # noqa: E731
        preview_closed = lambda: driver.find(LOCATORS[1]["preview_send_icon"]) is None  # noqa: E731
        # (setting, what is sent, when its messages show, when the box empties or the preview closes)
        for setting, what, shown_after, cleared_after in (("act_seconds", "text", 2, 2), ("act_seconds", "files", 2, 2),
                                                          ("clear_seconds", "text", 0, 2),
                                                          ("clear_seconds", "files", 0, 2)):
            with self.subTest(setting, what=what):
                harness.reset()
                harness.configure(self.PHONE, **{setting: 2})
                if what == "text":
                    self.open_chat_and_wait_for("late")
                    driver.click(driver.find(LOCATORS[1]["footer_send_button"]))
                    cleared = box_empty
                else:
                    self.open_chat_and_wait_for()
                    self.open_preview("late")
                    driver.click(self.wait_find(LOCATORS[1]["preview_send_icon"]))
                    cleared = preview_closed
                times = self.first_times({"shown": look, "cleared": cleared}, 6)
                for name, expected in (("shown", shown_after), ("cleared", cleared_after)):
                    self.assertGreater(times[name], expected - 0.5, name)
                    self.assertLess(times[name], expected + 1.5, name)
                self.assertEqual(len(harness.settled_journal()), 1)

    def test_a_click_before_the_box_empties_sends_what_it_shows_again(self):
        harness.configure(self.PHONE, clear_seconds=3, pending_seconds=0.2)
        self.open_chat_and_wait_for("twice")
        button = driver.find(LOCATORS[1]["footer_send_button"])
        driver.click(button)
        driver.click(button)
        self.assertEqual([entry["text"] for entry in harness.settled_journal()], ["twice", "twice"])

    def test_a_rerender_after_the_send_click_makes_the_old_elements_stale(self):
        locators = LOCATORS[1]
        for what, ignores_send in (("text", True), ("text", False), ("files", True)):
            with self.subTest(what, ignores_send=ignores_send):
                harness.reset()
                harness.configure(self.PHONE, rerenders=1.5, ignores_send=ignores_send)
                if what == "text":
                    self.open_chat_and_wait_for("kept")
                    names = ("compose_box", "footer_send_button")
                else:
                    self.open_chat_and_wait_for()
                    self.open_preview("kept")
                    names = ("caption_box", "preview_send_icon", "compose_box", "footer_send_button")
                before = {name: driver.find(locators[name]) for name in names}
                driver.click(before[names[1]])
                started = time.monotonic()
                poll(lambda: all(map(stale, before.values())), 3, "every element to be drawn anew")
                self.assertGreater(time.monotonic() - started, 1.0, "drawn anew before its time")
                after = {name: driver.find(locators[name]) for name in names}
                self.assertTrue(all(after.values()) and set(after.values()).isdisjoint(before.values()))
                box = after[names[0]]
                self.assertEqual(driver.text(box), "kept" if ignores_send else "")
                if what == "files":
                    self.assertTrue(driver.script("return arguments[0].closest('.preview') !== null",
                                                  after["preview_send_icon"]))
                self.assertEqual(len(look()), 0 if ignores_send else 1)
                self.assertEqual(len(harness.settled_journal()), 0 if ignores_send else 1)

    def test_a_box_replaced_after_typing_takes_the_focus_and_the_rest_of_the_typing(self):
        harness.configure(self.PHONE, replaces_box=True, pending_seconds=0.2, upload_seconds=0.2)
        self.open_chat_and_wait_for()
        for name in ("compose_box", "caption_box"):
            with self.subTest(name):
                if name == "caption_box":
                    self.open_preview()
                box = self.wait_find(LOCATORS[1][name])
                driver.send_keys(box, "first")
                poll(lambda: stale(box), 2, f"the {name} to be drawn anew")
                box = driver.find(LOCATORS[1][name])
                self.assertTrue(driver.script("return document.activeElement === arguments[0]", box))
                driver.shift_enter()
                poll(lambda: stale(box), 2, f"the {name} to be drawn anew after Shift+Enter")
                driver.send_keys(driver.find(LOCATORS[1][name]), "second")
                self.assertEqual(driver.text(driver.find(LOCATORS[1][name])), "first\nsecond")
                # Enter sends from the new box.
                driver.send_keys(driver.find(LOCATORS[1][name]), "\n")
        self.assertEqual([entry.get("text", entry.get("caption")) for entry in harness.settled_journal()],
                         ["first\nsecond", "first\nsecond"])


if __name__ == "__main__":
    unittest.main()
