// The page's own Chinese sentences use full-width punctuation: a half-width
// comma, colon, question mark or bracket beside a Chinese character is a slip.
// (Texts the program sends are shown as they come and are not checked here.)
import { describe, expect, it } from 'vitest';

// Every source file of the page, as text.
const SOURCES = import.meta.glob<string>('../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

// Chinese text (characters and full-width marks) next to a half-width mark,
// allowing one blank between them.
const CHINESE = '[\\p{Script=Han}\\u3000-\\u303f\\uff00-\\uffef]';
const SLIP = new RegExp(`${CHINESE} ?[,:?()]|[,:?()] ?${CHINESE}`, 'u');

// Names the program gives its model presets; the page shows them as spelled.
const PROGRAM_NAMES = ['GLM (智谱)', '通义千问 (阿里)'];

function slips(text: string): string[] {
  return text
    .split('\n')
    .map((line, i) => ({ line, n: i + 1 }))
    .filter(({ line }) => !/^\s*(\/\/|\/\*|\*)/.test(line))
    .filter(({ line }) => SLIP.test(PROGRAM_NAMES.reduce((rest, name) => rest.split(name).join(''), line)))
    .map(({ line, n }) => `${n}: ${line.trim()}`);
}

describe('Chinese punctuation', () => {
  it.each([
    ['连接成功: 3 门课程', 1],
    ['删除日程「A」?', 1],
    ['网页登录密码(可选)', 1],
    ['已隐藏「Essay」,可在设置里恢复', 1],
    ['连接成功：3 门课程', 0],
    ['网页登录密码（可选）', 0],
    ['时间格式应为 HH:MM', 0],
    ['// 注释里的 (括号) 不算', 0],
    ["{ id: 'glm', name: 'GLM (智谱)' }", 0],
    ["{ id: 'glm', name: 'GLM (智谱)', hint: '在阿里云百炼 (DashScope) 获取' }", 1],
  ])('finds the slips in %s', (line, count) => {
    expect(slips(line).length).toBe(count);
  });

  it('is full-width in every sentence of the page', () => {
    const files = Object.entries(SOURCES);
    expect(files.length).toBeGreaterThan(20);
    const found = files.flatMap(([file, text]) => slips(text).map((slip) => `${file}:${slip}`));
    expect(found).toEqual([]);
  });
});
