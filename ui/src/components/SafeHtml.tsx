// Outside HTML, sanitised, with its links opened in the student's browser.
import { useMemo } from 'preact/hooks';
import { call } from '../lib/bridge';
import { toast } from '../lib/dialog';
import { explainDoing } from '../lib/errors';
import { sanitizeHtml } from '../lib/sanitize';

export function openExternal(url: string): void {
  void call('open_external', url).then((r) => {
    if (!r.ok) toast(explainDoing('无法打开链接', r.error).sentence);
  });
}

export function SafeHtml(props: { html: string; inline?: Record<string, string>; class?: string; testid?: string }) {
  const clean = useMemo(() => sanitizeHtml(props.html, props.inline), [props.html, props.inline]);
  const onClick = (e: MouseEvent) => {
    const link = (e.target as Element | null)?.closest?.('a');
    if (!link) return;
    e.preventDefault();
    const href = link.getAttribute('href');
    if (href && /^https?:/i.test(href)) openExternal(href);
  };
  return (
    <div class={props.class} data-testid={props.testid}>
      {clean.blockedImages > 0 && (
        <p class="notice notice-info" data-testid="blocked-images">
          为保护隐私，已拦截 {clean.blockedImages} 张远程图片。
        </p>
      )}
      <div class="outside-html" onClick={onClick} dangerouslySetInnerHTML={{ __html: clean.html }} />
    </div>
  );
}
