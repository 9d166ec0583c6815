// Outside HTML (mail bodies, discussion posts) is cleaned before it reaches the
// page: no scripts, no forms or frames, no styles that could cover the page, and
// nothing that fetches from the network by itself. Remote images are removed
// and counted so the reader can say so; pictures a mail carries in its own
// parts ("cid:" addresses) are shown from those parts. Links are kept but only
// open in the student's browser when clicked (components/SafeHtml).
import DOMPurify from 'dompurify';

export interface Sanitised {
  html: string;
  blockedImages: number;
}

const FORBID_TAGS = ['style', 'link', 'meta', 'base', 'form', 'input', 'button', 'textarea', 'select',
  'iframe', 'frame', 'frameset', 'object', 'embed', 'video', 'audio', 'source', 'track', 'picture',
  'svg', 'math', 'template', 'title'];
const FORBID_ATTR = ['srcset', 'background', 'poster', 'action', 'formaction', 'ping', 'xlink:href', 'usemap', 'id', 'name'];

// Inline images that need no network are the only pictures kept.
const SAFE_IMAGE = /^data:image\/(png|gif|jpe?g|webp);/i;
const SAFE_LINK = /^(https?:|mailto:)/i;
// A style that loads something or takes the element out of the flow.
const UNSAFE_STYLE = /url\s*\(|@import|expression\s*\(|position\s*:\s*(fixed|absolute|sticky)|behavior\s*:|-moz-binding/i;

// The key of a "cid:" address, as a Content-ID names it without its angle
// brackets; addresses may be percent-encoded.
function cidKey(src: string): string {
  let id = src.slice(4).trim();
  try {
    id = decodeURIComponent(id);
  } catch {
    /* kept as written */
  }
  return id.replace(/^<|>$/g, '');
}

// `inline`: the mail's own pictures by Content-ID, as data: addresses.
export function sanitizeHtml(dirty: string, inline: Record<string, string> = {}): Sanitised {
  const purifier = DOMPurify();
  // A "cid:" picture the mail does not carry is not a remote one: it goes
  // without being counted.
  const missingInline = new WeakSet<Node>();
  purifier.addHook('beforeSanitizeAttributes', (node) => {
    const el = node as Element;
    if (el.tagName !== 'IMG') return;
    const src = el.getAttribute('src') ?? '';
    if (!/^cid:/i.test(src)) return;
    const key = cidKey(src);
    const found = inline[key] ?? Object.entries(inline).find(([id]) => id.toLowerCase() === key.toLowerCase())?.[1];
    if (found && SAFE_IMAGE.test(found)) el.setAttribute('src', found);
    else missingInline.add(el);
  });
  purifier.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    const style = el.getAttribute('style');
    if (style && UNSAFE_STYLE.test(style)) el.removeAttribute('style');
    if (el.tagName === 'A') {
      const href = el.getAttribute('href') ?? '';
      if (!SAFE_LINK.test(href)) el.removeAttribute('href');
      el.setAttribute('rel', 'noopener noreferrer');
      el.removeAttribute('target');
    }
  });
  const fragment = purifier.sanitize(dirty, {
    FORBID_TAGS,
    FORBID_ATTR,
    ALLOW_DATA_ATTR: false,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|data:image\/(?:png|gif|jpe?g|webp);)/i,
    RETURN_DOM_FRAGMENT: true,
  });
  if (!fragment) return { html: '', blockedImages: 0 };
  // Pictures whose address was not an inline image lost it above; they go, and
  // are counted so the reader can tell the student.
  let blockedImages = 0;
  for (const img of Array.from(fragment.querySelectorAll('img'))) {
    if (missingInline.has(img)) img.remove();
    else if (!SAFE_IMAGE.test(img.getAttribute('src') ?? '')) {
      img.remove();
      blockedImages += 1;
    }
  }
  const holder = document.createElement('div');
  holder.appendChild(fragment);
  return { html: holder.innerHTML, blockedImages };
}

// Plain text typed by the student as a small HTML body (a discussion reply).
export function textToHtml(text: string): string {
  const escape = (s: string) =>
    s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  return text
    .trim()
    .split(/\n{2,}/)
    .filter((p) => p.trim() !== '')
    .map((p) => `<p>${escape(p).replace(/\n/g, '<br>')}</p>`)
    .join('');
}

const BLOCKS = new Set(['P', 'DIV', 'TR', 'TABLE', 'UL', 'OL', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'BLOCKQUOTE', 'PRE', 'SECTION', 'ARTICLE', 'HEADER', 'FOOTER']);

// The text of an HTML body as a reply quotes it: paragraphs and line breaks
// kept, list items marked, runs of blank lines and blanks squeezed.
export function htmlToText(html: string): string {
  const doc = new DOMParser().parseFromString(sanitizeHtml(html).html, 'text/html');
  let out = '';
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      out += (node.textContent ?? '').replace(/\s+/g, ' ');
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const el = node as Element;
    if (el.tagName === 'BR') {
      out += '\n';
      return;
    }
    const block = BLOCKS.has(el.tagName);
    if (block || el.tagName === 'LI') out += '\n';
    if (el.tagName === 'LI') out += '• ';
    if (el.tagName === 'TD' || el.tagName === 'TH') out += ' ';
    el.childNodes.forEach(walk);
    if (block) out += '\n';
  };
  doc.body.childNodes.forEach(walk);
  return out
    .split('\n')
    .map((line) => line.trim())
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}
