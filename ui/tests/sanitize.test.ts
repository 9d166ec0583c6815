// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { htmlToText, sanitizeHtml, textToHtml } from '../src/lib/sanitize';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('sanitising outside HTML', () => {
  it('removes scripts, event handlers and script links', () => {
    const { html } = sanitizeHtml(
      '<p onclick="steal()">hi<script>steal()</script></p><a href="javascript:steal()">x</a><img src=x onerror="steal()">',
    );
    expect(html).not.toMatch(/script|onclick|onerror|steal/i);
    expect(dom(html).querySelector('a')?.hasAttribute('href')).toBe(false);
  });

  it('never lets the page fetch remote content by itself', () => {
    const { html, blockedImages } = sanitizeHtml(
      '<img src="https://tracker.example/pixel.gif"><img src="http://x.example/a.png">' +
        '<div style="background:url(https://x.example/bg.png)">a</div>' +
        '<table background="https://x.example/t.png"><tr><td>b</td></tr></table>' +
        '<link rel="stylesheet" href="https://x.example/s.css"><style>@import url(https://x.example/y.css)</style>' +
        '<iframe src="https://x.example"></iframe><video src="https://x.example/v.mp4"></video>' +
        '<img srcset="https://x.example/1x.png 1x">',
    );
    expect(blockedImages).toBe(3);
    expect(html).not.toContain('example');
    expect(dom(html).textContent).toContain('a');
    expect(dom(html).textContent).toContain('b');
  });

  it('keeps inline images, harmless styles and web links', () => {
    const png = 'data:image/png;base64,iVBORw0KGgo=';
    const { html, blockedImages } = sanitizeHtml(
      `<p style="color: red">红字</p><img src="${png}" alt="pic"><a href="https://school.example/x" target="_blank">链接</a>`,
    );
    const root = dom(html);
    expect(blockedImages).toBe(0);
    expect(root.querySelector('img')?.getAttribute('src')).toBe(png);
    expect(root.querySelector('p')?.getAttribute('style')).toBe('color: red');
    const a = root.querySelector('a')!;
    expect(a.getAttribute('href')).toBe('https://school.example/x');
    expect(a.hasAttribute('target')).toBe(false);
    expect(a.getAttribute('rel')).toBe('noopener noreferrer');
  });

  it('drops styles that could cover the page', () => {
    const { html } = sanitizeHtml('<div style="position: fixed; inset: 0">覆盖</div>');
    expect(dom(html).querySelector('div')?.hasAttribute('style')).toBe(false);
  });

  it('drops forms and ids that could clash with the page', () => {
    const { html } = sanitizeHtml('<form action="https://x.example"><input name="p"></form><div id="app">x</div>');
    expect(dom(html).querySelector('form, input, #app')).toBeNull();
  });
});

describe('pictures a mail carries in its own parts', () => {
  const badge = 'data:image/gif;base64,R0lGODlhAQABAAAAACw=';
  it('shows "cid:" pictures from the parts, by Content-ID, and counts only remote ones', () => {
    const { html, blockedImages } = sanitizeHtml(
      '<img src="cid:badge@school" alt="a"><img src="CID:%3Cbadge@school%3E" alt="b">' +
        '<img src="cid:missing@school" alt="c"><img src="https://x.example/r.png" alt="d">',
      { 'badge@school': badge },
    );
    const imgs = Array.from(dom(html).querySelectorAll('img'));
    expect(imgs.map((i) => [i.getAttribute('alt'), i.getAttribute('src')])).toEqual([
      ['a', badge],
      ['b', badge],
    ]);
    expect(blockedImages).toBe(1);
  });

  it('never takes a part that is not a plain picture', () => {
    const { html } = sanitizeHtml('<img src="cid:x">', { x: 'data:image/svg+xml;base64,PHN2Zz4=' });
    expect(dom(html).querySelector('img')).toBeNull();
  });
});

describe('an HTML mail quoted in a reply', () => {
  it('keeps the text, paragraphs, line breaks and list items, without markup', () => {
    expect(
      htmlToText('<p>Hi  <b>all</b>,</p><p>read the<br>case study:</p><ul><li>part 1</li><li>part 2</li></ul><script>x()</script><p>Ms&nbsp;Patel</p>'),
    ).toBe('Hi all,\n\nread the\ncase study:\n\n• part 1\n• part 2\n\nMs Patel');
  });
});

describe('a typed reply as HTML', () => {
  it('escapes markup and keeps paragraphs and line breaks', () => {
    expect(textToHtml('  a < b & c\nnext line\n\n<b>second</b>  ')).toBe(
      '<p>a &lt; b &amp; c<br>next line</p><p>&lt;b&gt;second&lt;/b&gt;</p>',
    );
  });
});
