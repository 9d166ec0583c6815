// Outside HTML (mail bodies, discussion posts) is cleaned before it reaches the
// page: no scripts, no forms or frames, no styles that could cover the page, and
// nothing that fetches from the network by itself. Remote images are removed
// and counted so the reader can say so; links are kept but only open in the
// student's browser when clicked (see openLinksExternally).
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

export function sanitizeHtml(dirty: string): Sanitised {
  const purifier = DOMPurify();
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
    if (!SAFE_IMAGE.test(img.getAttribute('src') ?? '')) {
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
